/*
 * Splits an endpoint list into words and picks each endpoint's host and port out of them.
 * addresses() runs words() and scans the words of one endpoint at a time for -h and -p; both work
 * on the text alone and keep no state.
 */
#include "EndpointList.h"

#include <cstdlib>
#include <sstream>

namespace greeting
{

std::vector<std::vector<std::string>>
EndpointList::words(const std::string& endpoints)
{
    std::vector<std::vector<std::string>> result;
    std::string endpoint;
    bool quoted = false;
    // The added colon ends the last endpoint like the others, so no code has to follow the loop;
    // an empty list gives one endpoint without words.
    for(const char c : endpoints + ":")
    {
        quoted = c == '"' ? !quoted : quoted;
        if(c != ':' || quoted)
        {
            endpoint += c;
            continue;
        }
        std::istringstream in(endpoint);
        std::vector<std::string> words;
        std::string word;
        while(in >> word)
        {
            words.push_back(word);
        }
        result.push_back(words);
        endpoint.clear();
    }
    return result;
}

std::vector<EndpointList::Address>
EndpointList::addresses(const std::string& endpoints)
{
    std::vector<Address> addresses;
    for(const auto& words : words(endpoints))
    {
        Address address = {std::string(), -1};
        // An option that is the last word has no value and is passed over. The inner ++i skips a
        // value once it is taken, so that it is not read as an option itself.
        for(std::size_t i = 0; i + 1 < words.size(); ++i)
        {
            const std::string& word = words[i + 1];
            if(words[i] == "-p")
            {
                address.port = std::atoi(word.c_str());
                ++i;
            }
            else if(words[i] == "-h")
            {
                address.host = word.size() > 1 && word.front() == '"' && word.back() == '"'
                                   ? word.substr(1, word.size() - 2)
                                   : word;
                ++i;
            }
        }
        if(address.port >= 0)
        {
            addresses.push_back(address);
        }
    }
    return addresses;
}

}

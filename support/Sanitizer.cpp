/*
 * Rewrites the suppressions path inside TSAN_OPTIONS to name a copy of that file in dir, leaving
 * the other options as they are.
 */
#include "Sanitizer.h"

#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace greeting
{

std::string
sanitizerOptionsIn(const std::string& dir)
{
    const char* given = std::getenv("TSAN_OPTIONS");
    if(!given)
    {
        return std::string();
    }
    std::string options = given;
    const std::string key = "suppressions=";
    const auto at = options.find(key);
    if(at == std::string::npos)
    {
        return options;
    }
    const auto begin = at + key.size();
    // A space or colon ends the path: of "suppressions=/s/t.supp:a=1" only "/s/t.supp" is
    // replaced.
    const auto end = options.find_first_of(" :", begin);
    const std::string source = options.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::string copy = dir + "/tsan.supp";
    std::ofstream(copy.c_str()) << readFile(source);
    // Set outright, as the umask may have withheld read access from others.
    chmod(copy.c_str(), 0644);
    return options.replace(begin, source.size(), copy);
}

}

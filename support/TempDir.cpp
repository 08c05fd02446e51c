/*
 * Ties a uniquely named folder to an object's lifetime, and writes and reads whole files for the
 * tests' use.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace greeting
{

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base ? base : "/tmp") + "/greeting-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null; the
    // final name is then read back from it.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if(!mkdtemp(buffer.data()))
    {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // With an error_code, file system errors are dropped here instead of thrown, since an
    // exception leaving a destructor would end the program.
    std::filesystem::remove_all(_path, ignored);
}

std::string
TempDir::write(const std::string& name, const std::string& content) const
{
    const std::string path = _path + "/" + name;
    std::ofstream out(path.c_str());
    out << content;
    if(!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string
readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}

#ifndef SUPPORT_TEMP_DIR_H
#define SUPPORT_TEMP_DIR_H

#include <string>

namespace greeting
{

// A fresh folder below the temporary folder ($TMPDIR, else /tmp), removed
// with all it holds.
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }

    // Writes a file in the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string _path;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}

#endif

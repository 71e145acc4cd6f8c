// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end of a test.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>

// Makes a uniquely named directory when constructed and deletes the whole tree when destroyed, so
// a test builds paths with operator/ and fills or checks them through writeFile and readFile
// below. Copying is disabled because two owners would both delete the same tree.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrel-ifc-XXXXXX";
        // mkdtemp replaces the X's in place; on failure _path stays empty and the destructor
        // removes nothing.
        if (mkdtemp(&pattern[0]))
            _path = pattern;
    }
    ~TempDir()
    {
        boost::system::error_code ec;
        if (!_path.empty())
            boost::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

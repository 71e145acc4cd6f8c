// Every program and shared object of the build tree finds its libraries only in
// absolute directories or in ones relative to its own folder ($ORIGIN). The
// loader reads an empty or relative run path entry from the working directory:
// a root host started where another user writes would run that user's copy of
// a library. Each ELF file under the build folder is read as the loader reads
// it (the dynamic segment and its string table), whoever made it.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One DT_RPATH or DT_RUNPATH string of a file.
struct RunPath {
    std::string tag;
    std::string value;
};

struct ElfFile {
    bool elf = false;       // an ELF file the loader maps (a program or shared object)
    bool vanished = false;  // removed before it could be opened
    std::string error;      // why it could not be read; empty when it was
    std::vector<RunPath> runPaths;
};

bool readAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    return pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The file offset of a virtual address, through the loadable segments.
template <typename Phdr>
bool fileOffset(const std::vector<Phdr>& segments, uint64_t address, uint64_t& offset)
{
    for (const Phdr& p : segments) {
        if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz) {
            offset = p.p_offset + (address - p.p_vaddr);
            return true;
        }
    }
    return false;
}

template <typename Ehdr, typename Phdr, typename Dyn>
void readRunPaths(int fd, ElfFile& out)
{
    Ehdr header;
    if (!readAt(fd, 0, &header, sizeof header)) {
        out.error = "short ELF header";
        return;
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return;  // an object file: nothing the loader reads
    out.elf = true;
    if (header.e_phnum == 0)
        return;
    if (header.e_phentsize != sizeof(Phdr)) {
        out.error = "unexpected program header size";
        return;
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Phdr))) {
        out.error = "short program headers";
        return;
    }
    auto dynamic = std::find_if(segments.begin(), segments.end(), [](const Phdr& p) { return p.p_type == PT_DYNAMIC; });
    if (dynamic == segments.end())
        return;  // linked statically
    std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
    if (!readAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Dyn))) {
        out.error = "short dynamic segment";
        return;
    }
    uint64_t strtab = 0, strsz = 0;
    bool haveStrtab = false;
    for (const Dyn& d : entries) {
        if (d.d_tag == DT_STRTAB) {
            strtab = d.d_un.d_ptr;
            haveStrtab = true;
        } else if (d.d_tag == DT_STRSZ) {
            strsz = d.d_un.d_val;
        }
    }
    for (const Dyn& d : entries) {
        if (d.d_tag == DT_NULL)
            break;
        if (d.d_tag != DT_RPATH && d.d_tag != DT_RUNPATH)
            continue;
        uint64_t offset = 0;
        if (!haveStrtab || d.d_un.d_val >= strsz || !fileOffset(segments, strtab, offset)) {
            out.error = "run path outside the string table";
            return;
        }
        std::string text(strsz - d.d_un.d_val, '\0');
        if (!readAt(fd, offset + d.d_un.d_val, &text[0], text.size())) {
            out.error = "short string table";
            return;
        }
        text.resize(std::strlen(text.c_str()));
        out.runPaths.push_back({d.d_tag == DT_RPATH ? "DT_RPATH" : "DT_RUNPATH", text});
    }
}

ElfFile readElf(const std::string& path)
{
    ElfFile out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        out.vanished = errno == ENOENT;
        out.error = std::string("cannot open: ") + std::strerror(errno);
        return out;
    }
    unsigned char ident[EI_NIDENT];
    if (readAt(fd, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
            out.error = "unknown byte order";
        else if (ident[EI_CLASS] == ELFCLASS64)
            readRunPaths<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd, out);
        else if (ident[EI_CLASS] == ELFCLASS32)
            readRunPaths<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd, out);
        else
            out.error = "unknown ELF class";
    }
    ::close(fd);
    return out;
}

// An entry the loader takes from the working directory: empty, or neither
// absolute nor relative to the file's own folder.
bool fromWorkingDirectory(const std::string& entry)
{
    for (const char* origin : {"$ORIGIN", "${ORIGIN}"}) {
        const size_t n = std::strlen(origin);
        if (entry.compare(0, n, origin) == 0 && (entry.size() == n || entry[n] == '/'))
            return false;
    }
    return entry.empty() || entry[0] != '/';
}

std::vector<std::string> entries(const std::string& runPath)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t colon; (colon = runPath.find(':', start)) != std::string::npos; start = colon + 1)
        out.push_back(runPath.substr(start, colon - start));
    out.push_back(runPath.substr(start));
    return out;
}

// Every regular file under `dir`, by path. Files and folders that the tests
// running beside this one remove meanwhile are passed over.
std::vector<fs::path> filesUnder(const fs::path& dir)
{
    std::vector<fs::path> out, folders{dir};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::file_status status = it->symlink_status(ec);
            if (ec)
                break;
            if (fs::is_directory(status))
                folders.push_back(it->path());
            else if (fs::is_regular_file(status))
                out.push_back(it->path());
        }
    }
    return out;
}

TEST(RunPaths, NoBuiltFileSearchesTheWorkingDirectory)
{
    const fs::path build = fs::canonical(VANTREL_BUILD_DIR);
    std::vector<std::string> seen;
    for (const fs::path& path : filesUnder(build)) {
        const ElfFile file = readElf(path.string());
        if (file.vanished)
            continue;
        EXPECT_TRUE(file.error.empty()) << path << ": " << file.error;
        if (!file.elf)
            continue;
        seen.push_back(fs::relative(path, build).string());
        for (const RunPath& r : file.runPaths) {
            for (const std::string& entry : entries(r.value)) {
                EXPECT_FALSE(fromWorkingDirectory(entry))
                    << path.string() << ": " << r.tag << " [" << r.value << "] has the entry \"" << entry << "\"";
            }
        }
    }
    // The scan reached the product and this program.
    const std::string self = fs::relative(fs::canonical("/proc/self/exe"), build).string();
    for (const std::string& made : {std::string("bin/vantrel-backend"), std::string("lib/libvantrelIFC.so"),
                                    std::string("plugins/kivoDebug/kivoDebug.so"), self}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made << " was not read";
    }
}

}  // namespace

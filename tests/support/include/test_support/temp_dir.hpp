#pragma once
// A fresh folder under /tmp, removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes `text` to `path` (replacing it), optionally executable.
void write_file(const std::filesystem::path& path, const std::string& text,
                bool executable = false);
std::string read_file(const std::filesystem::path& path);

}  // namespace test_support

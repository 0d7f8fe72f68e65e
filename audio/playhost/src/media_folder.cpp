/*
 * Lists the entry names of one folder, leaving out "." and "..", in the order readdir gives them.
 * A failure to open or read the folder becomes its errno code.
 */
#include "media_folder.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace playhost {

namespace {

struct DirClose {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

std::expected<std::vector<std::string>, std::error_code> list_folder(const std::string& folder) {
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end of the folder and on error, so errno is cleared
        // first; only a set errno then means failure.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
            return names;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

}  // namespace playhost

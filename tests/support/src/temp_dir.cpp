/*
 * Makes a unique directory under /tmp for a test and deletes it, with everything in it, on
 * destruction; write_file and read_file move whole files as raw bytes.
 */
#include "test_support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempDir::TempDir() {
    std::string tmpl = "/tmp/velloran-test-XXXXXX";
    // mkdtemp fills in the trailing XXXXXX in place, so tmpl must stay writable; on failure the
    // constructor throws.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
    {
        // The stream sits in its own scope so the text is flushed and closed before chmod runs.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path.string());
        out << text;
    }
    if (executable) ::chmod(path.c_str(), 0755);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace test_support

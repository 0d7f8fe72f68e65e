/*
 * Wraps the two stdio streams that the console uses. The constructor makes output line-buffered
 * and holds the stream's lock until the destructor. print and flush turn any write failure into a
 * panic that carries the errno text. read_line returns whole lines from getline, with the end of
 * input as an empty optional.
 */
#include "terminal.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <common/panic.hpp>

namespace velloran_cli {

namespace {

[[noreturn]] void write_failed(int error) {
    common::panic(std::string("failed printing to stdout: ") + std::strerror(error));
}

}  // namespace

Terminal::Terminal(std::FILE* in, std::FILE* out) : in_(in), out_(out) {
    // Every text that ends in a newline shows at once.
    std::setvbuf(out_, nullptr, _IOLBF, BUFSIZ);
    // The console is the only user of its output stream for its whole run.
    ::flockfile(out_);
}

Terminal::~Terminal() { ::funlockfile(out_); }

void Terminal::print(std::string_view text) {
    if (text.empty()) return;
    // Clearing errno first means a failure that leaves errno unset reports EIO, not a stale value
    // from an earlier call.
    errno = 0;
    // Either a short write or the stream's error flag counts as a failure.
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::ferror(out_)) {
        write_failed(errno != 0 ? errno : EIO);
    }
}

void Terminal::print_line(std::string_view text) {
    print(text);
    print("\n");
}

void Terminal::flush() {
    // As in print: errno is cleared first, so a failure that leaves it unset is reported as EIO.
    errno = 0;
    if (std::fflush(out_) != 0) write_failed(errno != 0 ? errno : EIO);
}

void Terminal::clear_screen() {
    print(clear_sequence);
    flush();
}

std::optional<std::string> Terminal::read_line() {
    char* raw = nullptr;
    std::size_t capacity = 0;
    errno = 0;
    const ssize_t n = ::getline(&raw, &capacity, in_);
    // Owns the buffer that getline allocated, so it is freed on every path, the panic and the
    // end-of-input return included.
    const std::unique_ptr<char, decltype(&std::free)> buffer(raw, &std::free);
    // getline returns -1 both at the end of input and on error. ferror tells the two apart, so
    // only a real error panics.
    if (n < 0) {
        if (std::ferror(in_)) {
            common::panic(std::string("Failed to read line: ") +
                          std::strerror(errno != 0 ? errno : EIO));
        }
        return std::nullopt;
    }
    // Uses the returned length rather than strlen, so embedded NUL bytes are kept.
    return std::string(buffer.get(), static_cast<std::size_t>(n));
}

}  // namespace velloran_cli

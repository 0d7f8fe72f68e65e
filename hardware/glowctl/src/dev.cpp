#include "glowctl/dev.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/os_error.hpp"
#include "common/panic.hpp"
#include "common/unique_fd.hpp"

namespace glowctl::dev {

namespace {

// Function-select registers hold 3 bits for each of 10 pins.
constexpr std::size_t fsel_register(std::uint8_t pin) noexcept { return pin / 10u; }
constexpr unsigned fsel_shift(std::uint8_t pin) noexcept { return (pin % 10u) * 3u; }
constexpr std::size_t gpset0 = 7;
constexpr std::size_t gpclr0 = 10;

// The programs print these lines as their only output, so each goes out whole at once.
void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

std::string_view debug_form(GpioError) noexcept { return "()"; }

std::expected<Gpio, GpioError> Gpio::create() { return create_at(gpiomem_path); }

std::expected<Gpio, GpioError> Gpio::create_at(const char* path) {
    // O_SYNC: the window is the hardware's registers, written through uncached. O_CLOEXEC: a
    // program started meanwhile must not inherit the descriptor.
    common::UniqueFd fd(::open(path, O_RDWR | O_SYNC | O_CLOEXEC));
    if (!fd) {
        print_line(fmt::format("Failed to open {}: {}", path, common::os_error_debug(errno)));
        return std::unexpected(GpioError{});
    }
    void* mem = ::mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    // Taken before the close, which may set errno of its own.
    const int map_errno = errno;
    // The mapping does not need the descriptor.
    fd.reset();
    if (mem == MAP_FAILED) {
        print_line(fmt::format("Failed to map memory: {}", common::os_error_debug(map_errno)));
        return std::unexpected(GpioError{});
    }
    return Gpio(static_cast<volatile std::uint32_t*>(mem), mapped_size, true);
}

Gpio Gpio::over_words(std::span<std::uint32_t, word_count> words) noexcept {
    return Gpio(words.data(), mapped_size, false);
}

Gpio::Gpio(Gpio&& other) noexcept
    : mem_(std::exchange(other.mem_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

Gpio& Gpio::operator=(Gpio&& other) noexcept {
    if (this != &other) {
        release();
        mem_ = std::exchange(other.mem_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

Gpio::~Gpio() { release(); }

void Gpio::release() noexcept {
    if (mapped_) {
        // Nothing sensible can follow a failed unmap; the result is not looked at.
        ::munmap(const_cast<std::uint32_t*>(mem_), size_);
        mapped_ = false;
    }
}

std::span<volatile std::uint32_t> Gpio::as_slice() const noexcept {
    return {mem_, size_ / sizeof(std::uint32_t)};
}

void Gpio::set_direction(std::uint8_t pin, Direction direction) noexcept {
    const auto words = as_slice();
    const std::size_t reg = fsel_register(pin);
    const unsigned shift = fsel_shift(pin);
    std::uint32_t word = words[reg];
    word &= ~(std::uint32_t{7} << shift);
    if (direction == Direction::Out) {
        word |= std::uint32_t{1} << shift;
    }
    words[reg] = word;
}

void Gpio::set_value(std::uint8_t pin, bool value) {
    const auto words = as_slice();
    if (pin > 31) {
        common::panic(fmt::format("Pin {} is out of range", static_cast<unsigned>(pin)));
    }
    const std::size_t reg = value ? gpset0 : gpclr0;
    const std::uint32_t word = words[reg];
    words[reg] = word | (std::uint32_t{1} << pin);
}

}  // namespace glowctl::dev

#pragma once
// Direct access to the GPIO registers of the board's BCM283x processor through the window the
// kernel offers at /dev/gpiomem. Everything here is single-threaded and blocking: a Gpio belongs
// to the thread that made it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace glowctl::dev {

inline constexpr const char* gpiomem_path = "/dev/gpiomem";

// A pin's mode as its function-select bits hold it.
enum class Direction : std::uint8_t { In = 0, Out = 1 };

// The error of Gpio::create carries nothing: the reason has already been printed on standard
// output when it is returned.
struct GpioError {
    friend bool operator==(GpioError, GpioError) = default;
};

// Debug form of the empty error: "()".
std::string_view debug_form(GpioError) noexcept;

// The mapped register block: 4096 bytes of 32-bit registers. Owns its mapping and unmaps it when
// destroyed; it can be moved but not copied.
class Gpio {
public:
    static constexpr std::size_t mapped_size = 4096;
    static constexpr std::size_t word_count = mapped_size / sizeof(std::uint32_t);

    // Maps /dev/gpiomem. On failure prints "Failed to open /dev/gpiomem: …" or
    // "Failed to map memory: …" with the OS error's debug form on standard output.
    [[nodiscard]] static std::expected<Gpio, GpioError> create();
    // The same on another file (tests map a regular 4096-byte file); the open failure line names
    // that file.
    [[nodiscard]] static std::expected<Gpio, GpioError> create_at(const char* path);
    // A register block over a caller's plain word buffer, which must outlive the Gpio and is
    // never unmapped: lets tests run the register writes and patterns without a device.
    [[nodiscard]] static Gpio over_words(std::span<std::uint32_t, word_count> words) noexcept;

    Gpio(const Gpio&) = delete;
    Gpio& operator=(const Gpio&) = delete;
    Gpio(Gpio&& other) noexcept;
    Gpio& operator=(Gpio&& other) noexcept;
    ~Gpio();

    // The registers as 1024 words, made afresh on each call.
    [[nodiscard]] std::span<volatile std::uint32_t> as_slice() const noexcept;

    // Read-modify-write of the pin's three function-select bits (input 000, output 001); the
    // other pins' bits keep the values read. Pins above 53 have no function-select bits: callers
    // must not pass them.
    void set_direction(std::uint8_t pin, Direction direction) noexcept;

    // Drives the pin high (true: its bit ORed into the set word) or low (into the clear word),
    // a read-modify-write of that word. Pins above 31 panic with "Pin {} is out of range".
    void set_value(std::uint8_t pin, bool value);

private:
    Gpio(volatile std::uint32_t* mem, std::size_t size, bool mapped) noexcept
        : mem_(mem), size_(size), mapped_(mapped) {}
    void release() noexcept;

    volatile std::uint32_t* mem_;
    std::size_t size_;
    bool mapped_;  // false over a borrowed word buffer
};

}  // namespace glowctl::dev

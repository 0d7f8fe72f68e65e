/*
 * Keeps log records in memory behind a mutex so a test can read, count or wait for them; install()
 * puts a fresh collector in place as the global logger and hands it back to the test.
 */
#include "test_support/capture_logger.hpp"

#include <algorithm>
#include <thread>

namespace test_support {

void CaptureLogger::write(const common::log::Record& record) noexcept {
    std::lock_guard lk(m_);
    // The target and message are copied into strings the collector owns, so a record stays
    // readable after this call returns.
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedRecord> CaptureLogger::records() const {
    std::lock_guard lk(m_);
    return records_;
}

std::size_t CaptureLogger::count(const std::string& message) const {
    std::lock_guard lk(m_);
    return static_cast<std::size_t>(
        std::count_if(records_.begin(), records_.end(),
                      [&](const CapturedRecord& r) { return r.message == message; }));
}

bool CaptureLogger::wait_for(const std::string& message, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (count(message) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a message that arrived during the final sleep still
    // counts.
    return count(message) > 0;
}

std::shared_ptr<CaptureLogger> CaptureLogger::install() {
    auto logger = std::make_shared<CaptureLogger>();
    common::log::set_logger(logger);
    return logger;
}

}  // namespace test_support

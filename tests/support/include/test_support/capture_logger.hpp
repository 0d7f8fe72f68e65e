#pragma once
// A log back end for tests: keeps every record so a test can look for its lines.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <common/log.hpp>

namespace test_support {

struct CapturedRecord {
    common::log::Level level;
    std::string target;
    std::string message;
};

class CaptureLogger : public common::log::Logger {
public:
    common::log::Level max_level() const noexcept override { return common::log::Level::Trace; }
    void write(const common::log::Record& record) noexcept override;

    std::vector<CapturedRecord> records() const;
    // Records whose message equals `message` exactly.
    std::size_t count(const std::string& message) const;
    // Waits up to `timeout` for a record with this exact message.
    bool wait_for(const std::string& message,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Installs a fresh capture logger as the process's back end and returns it.
    static std::shared_ptr<CaptureLogger> install();

private:
    mutable std::mutex m_;
    std::vector<CapturedRecord> records_;  // guarded by m_
};

}  // namespace test_support

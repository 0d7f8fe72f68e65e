#pragma once
// For tests: a `sudo` of the test's own first on PATH. It records each call's arguments as one
// line and ends with the status the test chose, after writing the test's texts on its streams.
// PATH is restored when the object goes.

#include <cstdlib>
#include <string>

#include <test_support/temp_dir.hpp>

namespace netwarden_testing {

class StandInSudo {
public:
    explicit StandInSudo(int exit_code = 0, const std::string& out = "",
                         const std::string& err = "")
        : record_(dir_ / "calls") {
        write_script(exit_code, out, err);
        const char* path = std::getenv("PATH");
        previous_path_ = path ? path : "";
        set_path(dir_.path().string() + ":" + previous_path_);
    }
    StandInSudo(const StandInSudo&) = delete;
    StandInSudo& operator=(const StandInSudo&) = delete;
    ~StandInSudo() { ::setenv("PATH", previous_path_.c_str(), 1); }

    // Makes PATH hold only an empty folder, so that no `sudo` can be found.
    void remove_from_path() { set_path((empty_ / "").string()); }
    // The recorded calls, one line of space-separated arguments each.
    std::string calls() const {
        return std::filesystem::exists(record_) ? test_support::read_file(record_) : "";
    }

private:
    void write_script(int exit_code, const std::string& out, const std::string& err) {
        test_support::write_file(dir_ / "out", out);
        test_support::write_file(dir_ / "err", err);
        test_support::write_file(dir_ / "sudo",
                                 "#!/bin/sh\n"
                                 "echo \"$*\" >> '" +
                                     record_.string() +
                                     "'\n"
                                     "cat '" +
                                     (dir_ / "out").string() +
                                     "'\n"
                                     "cat '" +
                                     (dir_ / "err").string() +
                                     "' >&2\n"
                                     "exit " +
                                     std::to_string(exit_code) + "\n",
                                 true);
    }
    static void set_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

    test_support::TempDir dir_;
    test_support::TempDir empty_;
    std::filesystem::path record_;
    std::string previous_path_;
};

}  // namespace netwarden_testing

// Texts of the device errors.

#include <cerrno>

#include <gtest/gtest.h>

#include "errors/alsa_error.hpp"

namespace vellplayer::errors {
namespace {

// Each row pairs an error made from a function name and an errno value with both of its expected
// texts: the display text quotes the function and gives the errno symbol with its description, and
// the debug text gives the symbol alone.
TEST(AlsaError, DisplayAndDebugTextsNameTheFunctionAndTheErrorSymbol) {
    const struct {
        AlsaError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {{"snd_pcm_writei", EPIPE},
         "ALSA function 'snd_pcm_writei' failed with error 'EPIPE: Broken pipe'",
         "Error(\"snd_pcm_writei\", EPIPE)"},
        {{"snd_pcm_hw_params_set_rate", EINVAL},
         "ALSA function 'snd_pcm_hw_params_set_rate' failed with error 'EINVAL: Invalid argument'",
         "Error(\"snd_pcm_hw_params_set_rate\", EINVAL)"},
        {{"io_xx", EOPNOTSUPP},
         "ALSA function 'io_xx' failed with error 'EOPNOTSUPP: Operation not supported'",
         "Error(\"io_xx\", EOPNOTSUPP)"},
        {{"snd_pcm_open", ENOENT},
         "ALSA function 'snd_pcm_open' failed with error 'ENOENT: No such file or directory'",
         "Error(\"snd_pcm_open\", ENOENT)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    // An errno value that has no symbol is written as UNKNOWN followed by its number in
    // parentheses.
    EXPECT_EQ(errno_name(99999), "UNKNOWN(99999)");
}

TEST(AlsaError, WriteErrorDebugForms) {
    // Write errors without an underlying ALSA error show a bare name; one made from an AlsaError
    // wraps that error's debug text in Alsa(...).
    EXPECT_EQ(AlsaWriteError::no_data().debug(), "NoData");
    EXPECT_EQ(AlsaWriteError::length_mismatch().debug(), "DataLengthMismatch");
    EXPECT_EQ(AlsaWriteError::from({"snd_pcm_writei", EPIPE}).debug(),
              "Alsa(Error(\"snd_pcm_writei\", EPIPE))");
}

}  // namespace
}  // namespace vellplayer::errors

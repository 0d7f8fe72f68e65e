// The real service, as a client on the system bus sees it: run in a private mount namespace with a
// test folder at /opt/media/audio/, on a private system bus, with sound going into the paced sink.

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "introspection.hpp"
#include "service_fixture.hpp"

namespace playhost {
namespace {

using namespace std::chrono_literals;
using testing::args;
using testing::CallResult;
using testing::player_path;
using testing::ServiceTest;
using testing::tone;
using testing::line_with;
using testing::ServiceOptions;
using testing::ServiceProcess;

// "2026-01-31T12:34:56.789Z " followed by `rest`.
bool has_line_form(const std::string& line, const std::string& rest) {
    // Each 0 in the template accepts any digit, and every other character must match exactly; the
    // template is 25 characters long.
    const std::string stamp = "0000-00-00T00:00:00.000Z ";  // 0: any digit
    // Because the length must be exactly template plus rest, ends_with puts rest at position 25,
    // and the loop below can index the first 25 characters safely.
    if (line.size() != stamp.size() + rest.size() || !line.ends_with(rest)) return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // The cast avoids passing a negative char to isdigit, which is undefined.
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (stamp[i] == '0' ? !digit : line[i] != stamp[i]) return false;
    }
    return true;
}

// With an empty folder the service starts with no warnings, the level word is padded to five
// characters, and the getters return volume 1, ducking 0.2 and empty song names.
TEST_F(ServiceTest, EmptyFolderServesAnIdlePlayer) {
    auto service = start_serving();
    const std::string out = service->out();
    EXPECT_TRUE(has_line_form(line_with(out, "DBus Server Running"),
                              "INFO  [playhost] DBus Server Running"))
        << line_with(out, "DBus Server Running");
    EXPECT_EQ(out.find("WARN"), std::string::npos);

    EXPECT_EQ(busctl({"GetVolume"}), "d 1\n");
    EXPECT_EQ(busctl({"GetDuckingVolume"}), "d 0.2\n");
    EXPECT_EQ(busctl({"GetCurrentSong"}), "s \"\"\n");
    EXPECT_EQ(busctl({"GetNextSong"}), "s \"\"\n");
    // Waiting for the last getter's record first guarantees the earlier volume record is already
    // collected. Song getters on an idle player write no record.
    ASSERT_TRUE(service->wait_for_output("TRACE [playhost] Getting ducking volume for dbus"));
    EXPECT_NE(service->out().find("TRACE [playhost] Getting volume for dbus"), std::string::npos);
    EXPECT_EQ(service->out().find("song for dbus"), std::string::npos);
}

TEST_F(ServiceTest, BusInterfaceAsAClientSeesIt) {
    auto service = start_serving();

    const CallResult doc = call("Introspect", {}, "org.freedesktop.DBus.Introspectable");
    ASSERT_EQ(doc.error_name, "");
    EXPECT_NE(doc.read_string().find(player_interface_xml()), std::string::npos);

    // One name differs only by case and the other only by a suffix; both are unknown, and the
    // message quotes the name exactly.
    for (const char* member : {"getVolume", "GetVolumeX"}) {
        const CallResult r = call(member);
        EXPECT_EQ(r.error_name, "org.freedesktop.DBus.Error.UnknownMethod");
        EXPECT_EQ(r.error_message, std::string("Unknown method '") + member + "'");
    }

    // Wrong bodies change nothing and write nothing.
    EXPECT_EQ(call("SetVolume", args("s", "0.5")).error_name,
              "org.freedesktop.DBus.Error.InvalidArgs");
    // An extra argument is refused just as a wrong type is.
    EXPECT_EQ(call("SetVolume", args("dd", 0.5, 0.5)).error_name,
              "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_NE(busctl({"SetVolume", "s", "0.5"}).find("Invalid arguments"), std::string::npos);
    EXPECT_EQ(busctl({"GetVolume"}), "d 1\n");
    // Neither refused call wrote a volume record, and the volume is still 1.
    EXPECT_EQ(service->out().find("Volume set to"), std::string::npos);

    // A stray argument of a method without arguments is ignored.
    EXPECT_EQ(call("SkipSong", args("s", "stray")).error_name, "");
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Song skipped from dbus"));

    // busctl prints nothing for a method with no reply values, so an empty answer means success.
    EXPECT_EQ(busctl({"SetVolume", "d", "0.5"}), "");
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Volume set to 0.5 from dbus"));
    // A volume that is no finite float of 0 or more changes nothing.
    for (const char* member : {"SetVolume", "SetDuckingVolume"}) {
        // 1e300 is a finite double but beyond the largest 32-bit float, about 3.4e38, so the
        // conversion is refused and both volumes keep their earlier values.
        const CallResult r = call(member, args("d", 1e300));
        EXPECT_EQ(r.error_name, "org.freedesktop.DBus.Error.InvalidArgs") << member;
        EXPECT_NE(r.error_message.find("too large for a 32-bit float"), std::string::npos);
    }
    EXPECT_EQ(busctl({"GetVolume"}), "d 0.5\n");
    EXPECT_EQ(busctl({"GetDuckingVolume"}), "d 0.2\n");
    EXPECT_EQ(busctl({"SetFadeIn", "u", "3"}), "");
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Fade in set to 3 from dbus"));

    // The properties interface answers with signature a{sv}, but the player exposes no properties,
    // so Volume is unknown there and is reached only through methods.
    const CallResult all = call("GetAll", args("s", "org.velloran.player"),
                                "org.freedesktop.DBus.Properties");
    ASSERT_EQ(all.error_name, "");
    EXPECT_STREQ(sd_bus_message_get_signature(all.reply.get(), 1), "a{sv}");
    const CallResult get = call("Get", args("ss", "org.velloran.player", "Volume"),
                                "org.freedesktop.DBus.Properties");
    EXPECT_EQ(get.error_name, "org.freedesktop.DBus.Error.UnknownProperty");
    EXPECT_EQ(get.error_message, "Unknown property 'Volume'");
}

// The builder refuses an upper-case extension, a non-MP3 name, an MP3 with no title and a
// subfolder. It accepts an .mp3 whose name is not UTF-8.
TEST_F(ServiceTest, FolderEntriesTheBuilderRefusesAreWarnedAndSkipped) {
    test_support::make_tone_mp3(media_ / "\xff.mp3", tone("Accepted"));  // accepted, not UTF-8
    test_support::make_tone_mp3(media_ / "UPPER.MP3", tone("Upper"));
    test_support::make_tone_mp3(media_ / "notitle.mp3", test_support::ToneMp3{.seconds = 1.0});
    test_support::write_file(media_ / "notes.txt", "not music");
    // In the warning, the byte that is not UTF-8 appears as the three-byte sequence in the
    // expected text, both in the name and in the path.
    test_support::write_file(media_ / "bad\xfe.txt", "");
    std::filesystem::create_directory(media_ / "sub");

    auto service = start_serving();
    const std::string out = service->out();
    const std::string warn =
        "WARN  [playhost] Could not build media core at path: /opt/media/audio/";
    for (const char* refused :
         {"UPPER.MP3 - The path /opt/media/audio/UPPER.MP3 is not a valid file type",
          "notes.txt - The path /opt/media/audio/notes.txt is not a valid file type",
          "bad\xef\xbf\xbd.txt - The path /opt/media/audio/bad\xef\xbf\xbd.txt is not a valid file "
          "type",
          "notitle.mp3 - Could not read title from file metadata"}) {
        // Each expected warning ends at the newline, so the whole reason is checked, not just a
        // prefix.
        EXPECT_NE(out.find(warn + refused + "\n"), std::string::npos) << refused << "\n" << out;
    }
    // The reason text for a subfolder is not fixed here, only that it is warned and skipped.
    EXPECT_NE(out.find(warn + "sub - "), std::string::npos) << out;
    // The accepted file with a non-UTF-8 name gets no warning.
    EXPECT_EQ(out.find(warn + "\xef\xbf\xbd.mp3"), std::string::npos);

    // The one accepted file plays; its name is not UTF-8, so the bus names it "".
    EXPECT_TRUE(sink_.wait_for_frames_received(44100 / 2));
    EXPECT_EQ(busctl({"GetCurrentSong"}), "s \"\"\n");
    ASSERT_TRUE(service->wait_for_output("Current song for dbus: "));
    // The current-song record ends right after the colon, with an empty name.
    EXPECT_TRUE(line_with(service->out(), "Current song for dbus: ")
                    .ends_with("DEBUG [playhost] Current song for dbus: "));
}

TEST_F(ServiceTest, PushSongAndPlayMsg) {
    test_support::TempDir elsewhere;
    const std::string song = (elsewhere / "pushed.mp3").string();
    test_support::make_tone_mp3(song, tone("Pushed"));
    // Long enough that its crossfade is still far off: the pushed song waits in the queue.
    test_support::ToneMp3 first = tone("First");
    // Ten seconds, against the default two-second tones.
    first.seconds = 10.0;
    test_support::make_tone_mp3(media_ / "first.mp3", first);
    auto service = start_serving();
    // Waiting for 0.1 s of sound shows first.mp3 is already playing, so the push below goes to the
    // queue.
    EXPECT_TRUE(sink_.wait_for_frames_received(4410));

    EXPECT_EQ(busctl({"PushSong", "s", song}), "");
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Song pushed from dbus"));
    EXPECT_EQ(busctl({"GetCurrentSong"}), "s \"/opt/media/audio/first.mp3\"\n");
    EXPECT_EQ(busctl({"GetNextSong"}), "s \"" + song + "\"\n");
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Next song for dbus: " + song + "\n"));

    // Paths that cannot be built are answered with the builder's text.
    const std::string missing = (elsewhere / "missing.mp3").string();
    const std::string not_found = "The path " + missing + " does not exist";
    // Both methods refuse a missing path with the same error name, and the builder's text becomes
    // the reply message.
    for (const char* member : {"PushSong", "PlayMsg"}) {
        const CallResult r = call(member, args("s", missing.c_str()));
        EXPECT_EQ(r.error_name, "org.velloran.player.Error.MediaCore") << member;
        EXPECT_EQ(r.error_message, not_found) << member;
    }
    // PlayMsg logs its failure as ERROR, while PushSong logs it as WARN; both records are checked.
    EXPECT_TRUE(service->wait_for_output(
        "ERROR [playhost] Could not build MediaCore for message at: " + missing + " - " +
        not_found + "\n"));
    EXPECT_NE(service->out().find("WARN  [playhost] Could not build media core at path: " +
                                  missing + " - " + not_found + "\n"),
              std::string::npos);

    // A line break in a pushed path stays inside its one record.
    const std::string forged = missing + "\nERROR [playhost] forged";
    EXPECT_EQ(call("PushSong", args("s", forged.c_str())).error_name,
              "org.velloran.player.Error.MediaCore");
    // The newline is written as a backslash and n, so it cannot start a record line of its own.
    const std::string shown = missing + "\\nERROR [playhost] forged";
    EXPECT_TRUE(service->wait_for_output("WARN  [playhost] Could not build media core at path: " +
                                         shown + " - The path " + shown + " does not exist\n"))
        << service->out();
    // The raw newline followed by the forged text appears nowhere in the output.
    EXPECT_EQ(service->out().find("\nERROR [playhost] forged"), std::string::npos);

    EXPECT_EQ(busctl({"PlayMsg", "s", song}), "");
    EXPECT_TRUE(
        service->wait_for_output("TRACE [playhost] Built MediaCore for message at: " + song));
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Msg played from dbus"));
}

// Pushes sent back to back, without waiting for the replies, are all queued, in the order they
// were sent. A slow push (a long file without a LAME/Info header, scanned to its end) takes far
// longer to build than a quick one (a short tagged file, whose length is read from its header), so
// quick pushes sent after a slow one are built first and then reach the engine all at once, more
// of them than its command channel holds.
TEST_F(ServiceTest, PushesSentWithoutWaitingAreAllQueuedInTheOrderSent) {
    struct Row {
        const char* name;
        std::vector<bool> slow;  // one entry per push
    };
    // Forty pushes, only the first slow: the 39 quick ones finish first and reach the engine
    // together.
    std::vector<bool> burst(40, false);
    burst[0] = true;
    const Row rows[] = {
        {"slow and quick in turn", {true, false, true, false}},
        {"a burst behind a slow build", burst},
    };

    test_support::TempDir fixtures;
    test_support::ToneMp3 scanned = tone("Scanned");
    scanned.info_tag = false;
    test_support::make_tone_mp3(fixtures / "scanned.mp3", scanned);
    std::string slow_bytes;
    {
        // About ten minutes of sound: the same frames again after the tag.
        const std::string bytes = test_support::read_file(fixtures / "scanned.mp3");
        // The ID3v2 size in bytes 6 to 9 carries 7 bits per byte, plus a 10-byte header. For
        // example, bytes 0,0,2,5 give 2<<7|5 = 261, so the tag ends at 271.
        const std::size_t tag = 10 + ((std::size_t(bytes[6]) << 21) |
                                      (std::size_t(bytes[7]) << 14) | (std::size_t(bytes[8]) << 7) |
                                      std::size_t(bytes[9]));
        slow_bytes = bytes;
        // Each append copies the bytes from the tag's end onward, that is the frames alone. With
        // 300 more copies of a 2-s tone the file lasts about 602 s, and with no Info header its
        // length must be found by scanning.
        for (int i = 0; i < 300; ++i) slow_bytes.append(bytes, tag);
    }
    test_support::ToneMp3 quick = tone("Quick");
    quick.seconds = 1.0;
    test_support::make_tone_mp3(fixtures / "quick.mp3", quick);
    const std::string quick_bytes = test_support::read_file(fixtures / "quick.mp3");

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each push its own file, titled with its place in the order sent.
        test_support::TempDir elsewhere;
        std::vector<std::string> sent;
        std::vector<std::string> titles;
        for (std::size_t i = 0; i < row.slow.size(); ++i) {
            // Two-digit numbers, from "push 00" up, make the titles follow the order sent.
            titles.push_back(fmt::format("push {:02}", i));
            sent.push_back((elsewhere / (titles.back() + ".mp3")).string());
            test_support::write_file(sent.back(), row.slow[i] ? slow_bytes : quick_bytes);
            // The title tag gives each file its title for the engine's "Received push song"
            // record.
            test_support::write_id3v2_tag(sent.back(), titles.back(), {});
        }
        auto service = start_serving();

        struct Replies {
            std::size_t count = 0;
            std::size_t refused = 0;  // MessageBufferFull
            std::size_t other_errors = 0;
        } replies;
        // Every reply is counted. MessageBufferFull is counted apart, and a null name matches any
        // other error.
        const auto on_reply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* r = static_cast<Replies*>(userdata);
            ++r->count;
            if (sd_bus_message_is_method_error(m, "org.velloran.player.Error.MessageBufferFull")) {
                ++r->refused;
            } else if (sd_bus_message_is_method_error(m, nullptr)) {
                ++r->other_errors;
            }
            return 0;
        };
        // All pushes are sent before any reply is read, each with a 20 s timeout given in
        // microseconds.
        for (const std::string& path : sent) {
            sd_bus_message* raw = nullptr;
            ASSERT_GE(sd_bus_message_new_method_call(client_.get(), &raw, "org.velloran.player",
                                                     player_path, "org.velloran.player",
                                                     "PushSong"),
                      0);
            const common::sdbus::MessagePtr call(raw);
            ASSERT_GE(sd_bus_message_append(raw, "s", path.c_str()), 0);
            ASSERT_GE(
                sd_bus_call_async(client_.get(), nullptr, raw, on_reply, &replies, 20'000'000), 0);
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // When sd_bus_process has nothing to do, the loop waits up to 100 ms for more input.
        while (replies.count < sent.size() && std::chrono::steady_clock::now() < deadline) {
            if (sd_bus_process(client_.get(), nullptr) == 0) sd_bus_wait(client_.get(), 100'000);
        }
        ASSERT_EQ(replies.count, sent.size());
        // None of the 40 pushes is refused, even though a burst outnumbers what the command
        // channel holds.
        EXPECT_EQ(replies.refused, 0U);
        EXPECT_EQ(replies.other_errors, 0U);

        // The engine took them in the order sent.
        const std::string received = "Received push song message from player to play: ";
        // The last title's record is awaited first, so every earlier record is already in the
        // output.
        ASSERT_TRUE(service->wait_for_output(received + titles.back() + "\n"));
        const std::string out = service->out();
        std::vector<std::string> taken;
        // Gathers the titles in the order their records appear, to compare them with the order
        // sent.
        for (auto at = out.find(received); at != std::string::npos;
             at = out.find(received, at + 1)) {
            const std::size_t from = at + received.size();
            taken.push_back(out.substr(from, out.find('\n', from) - from));
        }
        EXPECT_EQ(taken, titles);

        // The first push found the player idle and plays; the others wait in the order sent.
        EXPECT_EQ(busctl({"GetCurrentSong"}), "s \"" + sent[0] + "\"\n");
        EXPECT_EQ(busctl({"GetNextSong"}), "s \"" + sent[1] + "\"\n");
        EXPECT_EQ(busctl({"SkipSong"}), "");
        // The reply comes when the engine has taken the skip, which it applies afterwards: the
        // reads name the first song until then, and then the next ones.
        const auto deadline_for_skip = std::chrono::steady_clock::now() + 10s;
        // Polls every 20 ms, for up to 10 s, until the current song changes from the first push.
        std::string current = busctl({"GetCurrentSong"});
        while (current == "s \"" + sent[0] + "\"\n" &&
               std::chrono::steady_clock::now() < deadline_for_skip) {
            std::this_thread::sleep_for(20ms);
            current = busctl({"GetCurrentSong"});
        }
        EXPECT_EQ(current, "s \"" + sent[1] + "\"\n");
        // After the skip, the third push becomes the next song.
        EXPECT_EQ(busctl({"GetNextSong"}), "s \"" + sent[2] + "\"\n");
    }
}

// Nothing in the folder or pushed can hold the service: a FIFO (whose open would wait for a
// writer) and a large file that is not MP3 are refused at start-up, and more FIFO pushes than
// there are workers are each answered, as is a message that links to an endless device.
TEST_F(ServiceTest, FifosAndJunkNeverHoldTheService) {
    // A FIFO named as an MP3 in the folder.
    ASSERT_EQ(::mkfifo((media_ / "stuck.mp3").c_str(), 0600), 0);
    test_support::write_file(media_ / "junk.mp3", "");
    // 50 MB of zeros holds no MP3 frame, so its duration cannot be found.
    std::filesystem::resize_file(media_ / "junk.mp3", 50'000'000);  // zeros, not one frame
    test_support::make_tone_mp3(media_ / "song.mp3", tone("Song"));
    auto service = start_serving();
    const std::string warn =
        "WARN  [playhost] Could not build media core at path: /opt/media/audio/";
    for (const char* refused :
         {"stuck.mp3 - The path /opt/media/audio/stuck.mp3 is a FIFO, not a regular file",
          "junk.mp3 - Could not calculate duration of file"}) {
        EXPECT_NE(service->out().find(warn + refused + "\n"), std::string::npos) << refused;
    }

    test_support::TempDir elsewhere;
    std::vector<std::string> fifos;
    // Ten FIFOs, each pushed at the same time from its own thread and connection.
    for (int i = 0; i < 10; ++i) {
        fifos.push_back((elsewhere / ("fifo" + std::to_string(i) + ".mp3")).string());
        ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
    }
    std::vector<CallResult> pushes(fifos.size());
    {
        // The jthreads join when this block ends, so every push has returned before the checks
        // below.
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < fifos.size(); ++i) {
            clients.emplace_back([&, i] {
                sd_bus* raw = nullptr;
                if (sd_bus_open_system(&raw) < 0) return;
                common::sdbus::BusPtr bus(raw);
                pushes[i] = testing::call_method(bus.get(), "org.velloran.player", player_path,
                                                 "org.velloran.player", "PushSong",
                                                 args("s", fifos[i].c_str()));
            });
        }
    }
    for (std::size_t i = 0; i < fifos.size(); ++i) {
        EXPECT_EQ(pushes[i].error_name, "org.velloran.player.Error.MediaCore") << fifos[i];
        EXPECT_EQ(pushes[i].error_message,
                  "The path " + fifos[i] + " is a FIFO, not a regular file");
    }

    // The link is followed, and the refusal names the target's file type.
    std::filesystem::create_symlink("/dev/zero", elsewhere / "zero.mp3");
    const std::string zero = (elsewhere / "zero.mp3").string();
    const CallResult message = call("PlayMsg", args("s", zero.c_str()));
    EXPECT_EQ(message.error_message,
              "The path " + zero + " is a character device, not a regular file");
    // A valid push still works afterwards, so nothing is held.
    EXPECT_EQ(busctl({"PushSong", "s", (media_ / "song.mp3").string()}), "");
    EXPECT_TRUE(service->wait_for_output("DEBUG [playhost] Song pushed from dbus"));
}

// With no folder the service exits with status 101 and reports the listing error on stderr. The
// engine had already logged, but the ready line never came and the bus name was never taken.
TEST_F(ServiceTest, MissingMediaFolderEndsTheServiceBeforeTheBus) {
    ServiceOptions options;  // no folder at /opt/media/audio/
    ServiceProcess service(options);
    EXPECT_EQ(service.wait_exit(), 101) << service.out() << service.err();
    EXPECT_NE(service.err().find("Failed to list the media folder /opt/media/audio/: Os { code: 2, "
                                 "kind: NotFound, message: \"No such file or directory\" }"),
              std::string::npos)
        << service.err();
    EXPECT_NE(service.out().find("[vellplayer::"), std::string::npos);  // the engine had started
    EXPECT_EQ(service.out().find("DBus Server Running"), std::string::npos);
    EXPECT_FALSE(test_support::bus_name_has_owner("org.velloran.player"));
}

// A second instance cannot take the name and exits with status 101, while the first keeps
// answering.
TEST_F(ServiceTest, SecondInstanceEndsAndTheFirstKeepsTheName) {
    auto first = start_serving();
    ServiceOptions options;
    options.media = media_.path();
    ServiceProcess second(options);
    EXPECT_EQ(second.wait_exit(), 101) << second.out() << second.err();
    EXPECT_NE(second.err().find("Failed to request the name org.velloran.player"),
              std::string::npos)
        << second.err();
    EXPECT_EQ(second.out().find("DBus Server Running"), std::string::npos);
    EXPECT_EQ(busctl({"GetVolume"}), "d 1\n");
}

TEST_F(ServiceTest, ColourOfTheLevelWord) {
    struct Row {
        bool terminal;
        std::vector<std::pair<std::string, std::string>> environment;
        bool coloured;
    };
    // Pipe with nothing set gives plain output; CLICOLOR_FORCE gives colour even alongside
    // NO_COLOR; a terminal gives colour; CLICOLOR=0 turns it off on a terminal.
    const Row rows[] = {
        {false, {}, false},
        {false, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, true},
        {true, {}, true},
        {true, {{"CLICOLOR", "0"}}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "terminal " << r.terminal << ", " << r.environment.size() << " variables");
        ServiceOptions options;
        options.stdout_terminal = r.terminal;
        options.environment = r.environment;
        // All three variables are cleared first, so only each row's own values count.
        options.unset_environment = {"CLICOLOR_FORCE", "NO_COLOR", "CLICOLOR"};
        auto service = start_serving(options);
        const std::string line = line_with(service->out(), "DBus Server Running");
        EXPECT_EQ(line.find("\x1b[36mINFO \x1b[0m [playhost]") != std::string::npos, r.coloured)
            << line;
        // With colour off there is no escape character anywhere in the output.
        EXPECT_EQ(service->out().find('\x1b') != std::string::npos, r.coloured);
    }
}

TEST_F(ServiceTest, ConcurrentClientsAreAllAnswered) {
    auto service = start_serving();
    std::atomic<int> answered{0};
    std::vector<std::jthread> clients;
    // Sixteen threads each make 10 calls, 160 in all, each call on a fresh connection.
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                sd_bus* raw = nullptr;  // a connection per call, as the console makes them
                if (sd_bus_open_system(&raw) < 0) return;
                common::sdbus::BusPtr bus(raw);
                const CallResult r = testing::call_method(bus.get(), "org.velloran.player",
                                                          player_path, "org.velloran.player",
                                                          "GetVolume");
                if (r.error_name.empty() && r.read_double() == 1.0) ++answered;
            }
        });
    }
    // Clearing the vector joins every thread before the counter is read.
    clients.clear();
    EXPECT_EQ(answered.load(), 160);
}

}  // namespace
}  // namespace playhost

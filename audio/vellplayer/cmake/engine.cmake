# The whole engine: the controller task and the engine handle VellPlayer.
target_sources(vellplayer PRIVATE
    src/errors/player_error.cpp
    src/player.cpp
    src/player_backend/controller.cpp
    src/player_backend/controller_commands.cpp
    src/player_backend/controller_decoder_events.cpp
    src/player_backend/controller_loop.cpp
    src/player_backend/controller_sends.cpp
)

# The controller against channel ends held by the test, and the engine handle built around a
# scripted controller task (through the handle's internal factory).
add_executable(vellplayer_controller_test
    tests/player_backend/controller_test.cpp
    tests/player_backend/controller_test_support.cpp
    tests/player_test.cpp
)
target_include_directories(vellplayer_controller_test PRIVATE src tests)
target_link_libraries(vellplayer_controller_test
    PRIVATE vellplayer test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_controller_test LABELS unit concurrency)

# What the whole-engine test programs share: the engine on the paced sink, its songs and its
# records. Compiled once for the three of them (CI builds the tree three times on two cores).
add_library(vellplayer_engine_test_support STATIC tests/engine_test_support.cpp)
target_include_directories(vellplayer_engine_test_support PRIVATE src tests)
target_link_libraries(vellplayer_engine_test_support
    PUBLIC vellplayer test_support GTest::gtest PRIVATE project_warnings)
target_precompile_headers(vellplayer_engine_test_support REUSE_FROM velloran_test_pch)
velloran_test_optimisation(vellplayer_engine_test_support)

# The whole engine playing generated songs into the paced sink, a few seconds of sound per test.
add_executable(vellplayer_engine_test tests/engine_test.cpp)
target_include_directories(vellplayer_engine_test PRIVATE src tests)
target_link_libraries(vellplayer_engine_test
    PRIVATE vellplayer_engine_test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_engine_test LABELS concurrency)

# Everyday sequences of commands on the whole engine, one row per sequence, judged by the sound;
# the sound card is as strict as a kernel PCM (stops, starts and an underrun). Every way a song
# fades out, one test per row, judged by the recording.
add_executable(vellplayer_engine_scenarios_test
    tests/engine_scenarios_test.cpp
    tests/engine_fade_out_test.cpp
)
target_include_directories(vellplayer_engine_scenarios_test PRIVATE src tests)
target_link_libraries(vellplayer_engine_scenarios_test
    PRIVATE vellplayer_engine_test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_engine_scenarios_test LABELS concurrency)

# Seeded random sequences of commands with short gaps on the whole engine, judged by the sound and
# the reads; a few fixed seeds here, any number by hand (see the test's header comment).
add_executable(vellplayer_engine_stress_test
    tests/engine_stress_test.cpp
    tests/engine_stress_plan.cpp
)
target_include_directories(vellplayer_engine_stress_test PRIVATE src tests)
target_link_libraries(vellplayer_engine_stress_test
    PRIVATE vellplayer_engine_test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_engine_stress_test LABELS concurrency)

# The engine's threads as steps on one thread, in every order of their messages.
add_executable(vellplayer_engine_orders_test
    tests/engine_model.cpp
    tests/engine_model_exploration.cpp
    tests/engine_model_invariants.cpp
    tests/engine_model_media.cpp
    tests/engine_model_scheduler.cpp
    tests/engine_model_state.cpp
    tests/engine_orders_test.cpp
)
target_include_directories(vellplayer_engine_orders_test PRIVATE src tests)
target_link_libraries(vellplayer_engine_orders_test
    PRIVATE vellplayer_decoder_test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_engine_orders_test LABELS unit)

if(VELLORAN_BENCHMARKS)
    # CPU of the whole engine per second of sound, against one thread that decodes and writes.
    add_executable(vellplayer_engine_bench bench/engine_bench.cpp)
    target_link_libraries(vellplayer_engine_bench PRIVATE
        vellplayer test_support project_warnings PkgConfig::alsa PkgConfig::mpg123
        benchmark::benchmark)
endif()

# Media items: MP3 measuring, tags, probing and decoding, the builder.
target_sources(vellplayer PRIVATE
    src/errors/media_error.cpp
    src/media/builder.cpp
    src/media/id3_tags.cpp
    src/media/media_file.cpp
    src/media/media_core.cpp
    src/media/mp3.cpp
    src/media/frame_reader.cpp
    src/media/mpeg_header.cpp
    src/media/mpg123_handle.cpp
    src/media/song_length.cpp
    src/media/stream_decoder.cpp
)

add_executable(vellplayer_media_test
    tests/media/builder_test.cpp
    tests/media/mp3_test.cpp
)
target_include_directories(vellplayer_media_test PRIVATE src tests)
target_link_libraries(vellplayer_media_test PRIVATE
    vellplayer test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_media_test LABELS unit concurrency)

if(VELLORAN_BENCHMARKS)
    add_executable(vellplayer_media_bench bench/media_bench.cpp)
    target_link_libraries(vellplayer_media_bench PRIVATE
        vellplayer test_support project_warnings PkgConfig::mpg123 benchmark::benchmark)
endif()

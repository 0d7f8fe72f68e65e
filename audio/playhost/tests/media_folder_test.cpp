/*
 * Tests the folder listing and the shuffle. list_folder must return the name of every entry except
 * "." and "..", including files that are not music, subfolders, dangling links and names that are
 * not valid UTF-8. A missing folder is an error carrying std::errc. shuffle_items must be able to
 * produce every ordering, and must leave lists of zero or one item unchanged.
 */
#include "media_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <test_support/temp_dir.hpp>

namespace playhost {
namespace {

TEST(MediaFolder, ListsEveryEntryButDotAndDotDot) {
    test_support::TempDir dir;
    test_support::write_file(dir / "a.mp3", "");
    test_support::write_file(dir / "notes.txt", "");
    // A name holding a byte that is not valid UTF-8 must come back as the same raw bytes.
    test_support::write_file(dir / "b\xff.mp3", "");
    std::filesystem::create_directory(dir / "sub");
    // A link to a missing target is still listed, so the listing names entries without opening or
    // following them.
    std::filesystem::create_symlink("/nowhere", dir / "dangling");

    auto names = list_folder(dir.path().string() + "/");
    ASSERT_TRUE(names);
    // Sorted first because the listing order is not fixed.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names,
              (std::vector<std::string>{"a.mp3", "b\xff.mp3", "dangling", "notes.txt", "sub"}));

    test_support::TempDir empty;
    // Given without a trailing slash this time, an empty folder gives an empty vector, not an
    // error.
    EXPECT_EQ(list_folder(empty.path().string()), std::vector<std::string>{});
}

TEST(MediaFolder, MissingFolderIsAnError) {
    const auto names = list_folder("/nonexistent-media-folder/");
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), std::errc::no_such_file_or_directory);
}

TEST(Shuffle, EveryOrderCanComeAndShortListsStay) {
    // A fixed seed makes the counts below the same on every run.
    std::mt19937_64 generator(42);
    std::map<std::vector<int>, int> seen;
    // Three items have 6 orders, so 6000 runs give about 1000 of each; the bound of 800 allows for
    // chance while still catching an order that is favoured or never drawn.
    for (int run = 0; run < 6000; ++run) {
        std::vector<int> items{1, 2, 3};
        shuffle_items(items, generator);
        ++seen[items];
    }
    ASSERT_EQ(seen.size(), 6U);
    for (const auto& [order, count] : seen) {
        EXPECT_GT(count, 800) << "order drawn too rarely for a uniform shuffle";
    }

    std::vector<int> none;
    std::vector<int> one{7};
    shuffle_items(none, generator);
    shuffle_items(one, generator);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(one, std::vector<int>{7});
}

}  // namespace
}  // namespace playhost

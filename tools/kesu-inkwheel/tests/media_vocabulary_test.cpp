/*
 * Pins down the shared media tables that the readers and editors look things up in: generic item
 * keys, the rows that map a report field to a key, type names, edit-plan rules for each path and
 * the reading options. The tests are table checks against literal values, so changing a table's
 * order, spelling or contents shows up here first. They are independent of each other except for
 * the package options, which are held per thread: the test that changes them resets them before it
 * ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "json_writer.hpp"
#include "media/item_keys.hpp"
#include "media/media_report.hpp"
#include "media/package_options.hpp"

namespace kesu::media {
namespace {

using platform::Json;

// Casts every index below the count to the enum and collects the names in a set. Two keys with one
// name, or two indexes falling back to the same text, would make the set smaller than the count.
TEST(MediaVocabularyKeys, GenericItemKeyNamesAreDistinctAndInOrder) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < GENERIC_ITEM_KEY_COUNT; ++i) {
    names.insert(generic_item_key_name(static_cast<GenericItemKey>(i)));
  }
  EXPECT_EQ(names.size(), GENERIC_ITEM_KEY_COUNT);
  // Positions that the package's key order fixes: first, last, and around the
  // keys the logical fields use.
  EXPECT_EQ(generic_item_key_name(GenericItemKey::AlbumTitle), "AlbumTitle");
  // The numbers themselves are pinned, so a key inserted or removed ahead of one of these fails
  // here even when all names are still distinct.
  EXPECT_EQ(static_cast<int>(GenericItemKey::TrackTitle), 4);
  EXPECT_EQ(static_cast<int>(GenericItemKey::DiscNumber), 35);
  EXPECT_EQ(static_cast<int>(GenericItemKey::Genre), 88);
  EXPECT_EQ(generic_item_key_name(GenericItemKey::AppleId3v2ContentGroup),
            "AppleId3v2ContentGroup");
}

// The lookup is case-sensitive and knows no aliases: "Title" and "album_artist" miss although
// "title" and "albumArtist" have rows. Plan members such as "__values" are not fields and miss
// too.
TEST(MediaVocabularyFields, RowsAreFoundByExactName) {
  struct Case {
    const char* field;
    const char* key;  // nullptr: no row
  };
  const Case cases[] = {
      {"title", "TrackTitle"},
      {"year", "RecordingDate"},
      {"albumArtist", "AlbumArtist"},
      {"copyright", "CopyrightMessage"},
      {"grouping", "ContentGroup"},
      {"barcode", "Barcode"},
      {"Title", nullptr},
      {"album_artist", nullptr},
      {"", nullptr},
      {"__values", nullptr},
  };
  for (const Case& c : cases) {
    const FieldItemKey* row = find_field_item_key(c.field);
    if (c.key == nullptr) {
      EXPECT_EQ(row, nullptr) << c.field;
    } else {
      // Must be an ASSERT, because the next line dereferences the row.
      ASSERT_NE(row, nullptr) << c.field;
      EXPECT_EQ(generic_item_key_name(row->key), c.key) << c.field;
    }
  }
  EXPECT_EQ(FIELD_ITEM_KEYS.front().field, "title");
  EXPECT_EQ(FIELD_ITEM_KEYS.back().field, "barcode");
}

TEST(MediaVocabularyFields, OnlyBpmDependsOnTheTagType) {
  for (const FieldItemKey& row : FIELD_ITEM_KEYS) {
    // Comparing the flag with the name test catches both directions: another row that starts to
    // differ, and a bpm row that stops differing.
    const bool differs =
        field_item_key(row, TagType::VorbisComments) != field_item_key(row, TagType::Id3v2);
    EXPECT_EQ(differs, row.field == "bpm") << row.field;
  }
  const FieldItemKey& bpm = *find_field_item_key("bpm");
  EXPECT_EQ(field_item_key(bpm, TagType::VorbisComments), GenericItemKey::Bpm);
  EXPECT_EQ(field_item_key(bpm, TagType::Id3v2), GenericItemKey::IntegerBpm);
  EXPECT_EQ(field_item_key(bpm, TagType::Mp4Ilst), GenericItemKey::IntegerBpm);
}

TEST(MediaVocabularyFields, MultiValueFieldsFollowTheFieldOrder) {
  // Cursor into MULTI_VALUE_FIELDS. It advances only on a multi-value row, so the list has to be
  // the field table with the single-value rows left out, in the same order.
  std::size_t next = 0;
  for (const FieldItemKey& row : FIELD_ITEM_KEYS) {
    const bool multi = is_multi_value_field(row.field);
    if (multi) {
      // Stops the test before the index below can run past the end of the list.
      ASSERT_LT(next, MULTI_VALUE_FIELDS.size());
      EXPECT_EQ(MULTI_VALUE_FIELDS[next++], row.field);
    }
  }
  // Catches entries left over in the list that no field row accounts for.
  EXPECT_EQ(next, MULTI_VALUE_FIELDS.size());
  EXPECT_FALSE(is_multi_value_field("comment"));
  EXPECT_FALSE(is_multi_value_field("Title"));
}

TEST(MediaVocabularyFields, NumberFieldsCarryTheirTotalsAndYearItsFallback) {
  const FieldItemKey& track = *find_field_item_key("track");
  EXPECT_EQ(track.total_key, GenericItemKey::TrackTotal);
  EXPECT_EQ(track.vorbis_extra_name, "TRACKTOTAL");
  EXPECT_EQ(find_field_item_key("disc")->total_key, GenericItemKey::DiscTotal);
  const FieldItemKey& year = *find_field_item_key("year");
  EXPECT_EQ(year.fallback_key, GenericItemKey::Year);
  EXPECT_EQ(year.vorbis_extra_name, "YEAR");
  const FieldItemKey& catalog = *find_field_item_key("catalog");
  // TXXX is the ID3v2 frame for user-defined text, so the description is what tells the catalog
  // number from other such frames.
  EXPECT_EQ(catalog.id3v2_frame, "TXXX");
  EXPECT_EQ(catalog.id3v2_description, "CATALOGNUMBER");
}

TEST(MediaVocabularyNames, FileAndTagTypes) {
  EXPECT_EQ(file_type_name(FileType::Aac), "Aac");
  EXPECT_EQ(file_type_name(FileType::WavPack), "WavPack");
  EXPECT_EQ(file_type_name(FileType::Mpc), "Mpc");
  EXPECT_EQ(tag_type_name(TagType::VorbisComments), "VorbisComments");
  EXPECT_EQ(tag_type_name(TagType::Mp4Ilst), "Mp4Ilst");
  EXPECT_EQ(tag_type_name(TagType::AiffText), "AiffText");
}

TEST(MediaVocabularyPlan, EveryPathRequiresAnObject) {
  for (const Json& plan : {Json::array(), Json("title"), Json(nullptr), Json(3)}) {
    EXPECT_EQ(edit_plan_object(plan).error(), MSG_EDITS_NOT_OBJECT);
  }
  // A plan without edits is still a valid plan.
  const Json empty = Json::object();
  EXPECT_TRUE(edit_plan_object(empty).ok());
}

TEST(MediaVocabularyPlan, ReservedMembersAndNameStyleByPath) {
  // Linear search of the members reserved for one path. DSF and DFF share the "id3" name style
  // below, yet only DFF reserves "__dffnative".
  const auto has = [](MediaPath path, std::string_view member) {
    for (std::string_view m : reserved_plan_members(path)) {
      if (m == member) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(MediaPath::Dsf, "__lyrics"));
  EXPECT_TRUE(has(MediaPath::Dsf, "__chapterRepair"));
  EXPECT_FALSE(has(MediaPath::Dsf, "__dffnative"));
  EXPECT_TRUE(has(MediaPath::Dff, "__dffnative"));
  EXPECT_FALSE(has(MediaPath::Package, "__lyrics"));
  EXPECT_FALSE(has(MediaPath::Mp4, "__chapters"));
  EXPECT_TRUE(has(MediaPath::Asf, "__artwork"));

  EXPECT_EQ(custom_name_style(MediaPath::Package), "vorbis");
  EXPECT_EQ(custom_name_style(MediaPath::Mp4), "mp4");
  EXPECT_EQ(custom_name_style(MediaPath::Ape), "ape");
  EXPECT_EQ(custom_name_style(MediaPath::Caf), "caf");
  EXPECT_EQ(custom_name_style(MediaPath::Asf), "asf");
  EXPECT_EQ(custom_name_style(MediaPath::Dsf), "id3");
  EXPECT_EQ(custom_name_style(MediaPath::Dff), "id3");
}

TEST(MediaVocabularyReport, StartsWithOkTrue) {
  // The whole text is compared, so "ok" must be the only member a new report starts with.
  EXPECT_EQ(platform::to_compact_json(start_media_report()), R"({"ok":true})");
}

TEST(MediaVocabularyOptions, ReadOptionsAndPerThreadReset) {
  EXPECT_EQ(MEDIA_READ_OPTIONS.max_junk_bytes, 1024u);
  EXPECT_FALSE(MEDIA_READ_OPTIONS.read_properties);

  // Every option is moved away from its default, so a value shared between threads would be
  // visible in the other thread.
  set_package_global_options({1, false, false});
  EXPECT_EQ(package_global_options().allocation_limit, 1u);
  // Another thread has its own options, at the defaults.
  PackageGlobalOptions seen;
  // The join comes before `seen` is read, so the write in the thread has finished and the captured
  // reference is still alive.
  std::thread([&] { seen = package_global_options(); }).join();
  EXPECT_EQ(seen.allocation_limit, 16u * 1024 * 1024);
  EXPECT_TRUE(seen.use_custom_resolvers);
  EXPECT_TRUE(seen.preserve_format_specific_items);

  // Without the reset, the limit of 1 would stay in force for later tests run on this thread.
  reset_package_global_options();
  EXPECT_EQ(package_global_options().allocation_limit, 16u * 1024 * 1024);
  EXPECT_TRUE(package_global_options().use_custom_resolvers);
  EXPECT_TRUE(package_global_options().preserve_format_specific_items);
}

}  // namespace
}  // namespace kesu::media

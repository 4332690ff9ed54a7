/*
 * Supplies the small shared pieces of the adapter paths: the check that opens an edit plan, the
 * first member of a report, and two lookups by path that return views of static constants.
 */
#include "media/media_report.hpp"

namespace kesu::media {

using platform::fail;
using platform::Json;

namespace {

constexpr std::array<std::string_view, 3> COMMON_RESERVED = {PLAN_VALUES, PLAN_CUSTOM,
                                                             PLAN_ARTWORK};
constexpr std::array<std::string_view, 6> DSF_RESERVED = {
    PLAN_VALUES, PLAN_CUSTOM, PLAN_ARTWORK, PLAN_LYRICS, PLAN_CHAPTERS, PLAN_CHAPTER_REPAIR};
constexpr std::array<std::string_view, 7> DFF_RESERVED = {
    PLAN_VALUES,   PLAN_CUSTOM,         PLAN_ARTWORK,   PLAN_LYRICS,
    PLAN_CHAPTERS, PLAN_CHAPTER_REPAIR, PLAN_DFF_NATIVE};

}  // namespace

// The returned pointer aims into `plan`, so the plan must outlive it.
platform::Result<const platform::JsonObject*> edit_plan_object(const EditPlan& plan) {
  if (!plan.is_object()) return fail(MSG_EDITS_NOT_OBJECT);
  return &plan.as_object();
}

MediaReport start_media_report() {
  Json report = Json::object();
  report.as_object().set(REPORT_OK, true);
  return report;
}

std::string_view custom_name_style(MediaPath path) {
  switch (path) {
    case MediaPath::Package:
      return "vorbis";
    case MediaPath::Mp4:
      return "mp4";
    case MediaPath::Ape:
      return "ape";
    case MediaPath::Caf:
      return "caf";
    case MediaPath::Asf:
      return "asf";
    case MediaPath::Dsf:
    case MediaPath::Dff:
      return "id3";
  }
  // The switch names each path and has no default; only a value outside the enum gets this empty
  // style.
  return {};
}

std::span<const std::string_view> reserved_plan_members(MediaPath path) {
  switch (path) {
    case MediaPath::Dsf:
      return DSF_RESERVED;
    case MediaPath::Dff:
      return DFF_RESERVED;
    // Package, Mp4, Ape, Caf and Asf share the three common members.
    default:
      return COMMON_RESERVED;
  }
}

}  // namespace kesu::media

#include "adapter/media_adapter.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "containers/ape/ape_editor.hpp"
#include "containers/ape/tak.hpp"
#include "containers/asf/asf_editor.hpp"
#include "containers/caf/caf_editor.hpp"
#include "containers/dff/dff_report.hpp"
#include "containers/dsf/dsf_report.hpp"
#include "front_end/structured_io.hpp"
#include "json_writer.hpp"
#include "media/content_probe.hpp"
#include "media/generic_report.hpp"
#include "media/mp4_report.hpp"
#include "media/package_edits.hpp"
#include "media/package_options.hpp"
#include "media/package_reader.hpp"
#include "media/report_writer.hpp"
#include "media/staged_span.hpp"
#include "media/stream_reader.hpp"
#include "media/vorbis_comments.hpp"

namespace kesu::media {

namespace {

using platform::Json;
using Plan = std::optional<Json>;

constexpr std::uint8_t ASF_HEADER_GUID[SIGNATURE_BYTES] = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Kept apart from the report path so that even a failure to build a text
// (out of memory) leaves a text to hand over.
constexpr char ADAPTER_FAILED_RESULT[] = R"({"ok":false,"error":"Inkwheel media adapter failed"})";

bool has_text(const std::uint8_t* at, const char (&text)[5]) {
  return std::memcmp(at, text, 4) == 0;
}

// The plan value, or nothing for an inspection.
Result<Plan> decode_plan(const std::uint8_t* plan, std::size_t plan_length) {
  if (plan == nullptr) return Plan{};
  KESU_ASSIGN_OR_RETURN(
      Json value,
      tags::read_structured_input(platform::ByteSpan(plan, plan_length), MAX_EDIT_PLAN_BYTES));
  return Plan(std::move(value));
}

const Json* plan_pointer(const Plan& plan) { return plan ? &*plan : nullptr; }

std::optional<containers::ApeFileType> ape_file_type(FileType type) {
  switch (type) {
    case FileType::Ape:
      return containers::ApeFileType::kApe;
    case FileType::Mpc:
      return containers::ApeFileType::kMpc;
    case FileType::WavPack:
      return containers::ApeFileType::kWavPack;
    default:
      return std::nullopt;
  }
}

Result<MediaReport> edit_tak(const CallerStream& stream, const Plan& plan) {
  KESU_ASSIGN_OR_RETURN(
      MediaReport report,
      containers::edit_ape(stream, containers::ApeFileType::kTak, plan_pointer(plan)));
  // The layout is taken from the stream as the edit left it.
  KESU_ASSIGN_OR_RETURN(const containers::TakLayout layout, containers::locate_tak_ape_tag(stream));
  return containers::add_tak_report_fields(std::move(report), layout);
}

// A request's outcome as the caller wants it: the report value, or the
// result text, which the package and MP4 reports write directly.
template <class Out>
constexpr bool WANTS_TEXT = std::is_same_v<Out, AdapterResult>;

// The text of a report value.
AdapterResult report_text(const MediaReport& report) {
  // Reports run to a few KiB: room for most at once.
  AdapterResult text;
  text.reserve(REPORT_TEXT_ROOM);
  platform::append_compact_json(report, text);
  return text;
}

template <class Out>
Result<Out> as_outcome(Result<MediaReport> outcome) {
  if constexpr (WANTS_TEXT<Out>) {
    if (!outcome.ok()) return platform::fail(outcome.error());
    return report_text(*outcome);
  } else {
    return outcome;
  }
}

// The text a writer of the text form holds once `written` succeeded.
Result<AdapterResult> written_text(const Result<void>& written, ReportWriter& out) {
  if (!written.ok()) return platform::fail(written.error());
  return out.take_text();
}

template <class Out>
Result<Out> run_package_path(const CallerStream& stream, const std::uint8_t* plan_bytes,
                             std::size_t plan_length) {
  CallerStreamReader reader(stream);
  KESU_ASSIGN_OR_RETURN(const ProbedFile probed, probe_file_type(reader, MEDIA_READ_OPTIONS));
  if (probed.type == FileType::Mp4) {
    if constexpr (WANTS_TEXT<Out>) {
      if (plan_bytes == nullptr) {
        ReportWriter out(ReportWriter::Form::Text, 0);
        return written_text(write_mp4_inspection(stream, out), out);
      }
    }
    KESU_ASSIGN_OR_RETURN(const Plan plan, decode_plan(plan_bytes, plan_length));
    return as_outcome<Out>(edit_mp4(stream, plan_pointer(plan)));
  }
  KESU_ASSIGN_OR_RETURN(PackageRead read, read_package_file(reader, probed, MEDIA_READ_OPTIONS));
  // The file types whose primary tag is an APEv2 tag; edit_ape reads again.
  if (const auto kind = ape_file_type(probed.type)) {
    KESU_ASSIGN_OR_RETURN(const Plan plan, decode_plan(plan_bytes, plan_length));
    return as_outcome<Out>(containers::edit_ape(stream, *kind, plan_pointer(plan)));
  }
  if (primary_tag_type(probed.type) == TagType::VorbisComments && !read.vorbis) {
    // The package read keeps the native list of the same bytes; read it here
    // only when it did not.
    KESU_ASSIGN_OR_RETURN(VorbisCommentList list, read_vorbis_comments(stream, probed.type));
    read.vorbis = std::move(list);
  }
  if (plan_bytes != nullptr) {
    KESU_ASSIGN_OR_RETURN(const Plan plan, decode_plan(plan_bytes, plan_length));
    KESU_RETURN_IF_ERROR(apply_package_edits(read, stream, *plan));
  }
  const VorbisCommentList* native = read.vorbis ? &*read.vorbis : nullptr;
  if constexpr (WANTS_TEXT<Out>) {
    ReportWriter out(ReportWriter::Form::Text, 0);
    return written_text(write_generic_report(read.file, native, out), out);
  } else {
    return build_generic_report(read.file, native);
  }
}

// Whether the stream's first 16 bytes are in `head`: the calls of an exact
// read, but a stream of `length` below 16 that ends where its length says
// simply has no signature. No request guesses past a host fault: an edit
// would write the wrong container, an inspection report another file type
// or none, so the fault fails it with its own message.
Result<bool> read_signature(const CallerStream& stream, std::uint64_t length,
                            std::uint8_t (&head)[SIGNATURE_BYTES]) {
  std::size_t filled = 0;
  while (filled < SIGNATURE_BYTES) {
    KESU_ASSIGN_OR_RETURN(const std::size_t delivered,
                          read_caller_stream(stream, std::span(head).subspan(filled)));
    if (delivered == 0) break;
    filled += delivered;
  }
  if (filled == SIGNATURE_BYTES) return true;
  if (filled < length) return platform::fail(MSG_FILL_BUFFER);
  return false;
}

// The host's stream as an edit sees it: every call reaches the host
// unchanged, and the watch notes whether the host took a byte or a length.
class EditWatch {
 public:
  explicit EditWatch(const CallerStream& host)
      : host_(host), stream_{&EditWatch::pass_on, this, host.writable} {}
  EditWatch(const EditWatch&) = delete;
  EditWatch& operator=(const EditWatch&) = delete;

  const CallerStream& stream() const { return stream_; }
  bool changed() const { return changed_; }

 private:
  static std::int64_t pass_on(void* context, std::int32_t operation, std::int64_t offset,
                              std::uint8_t* buffer, std::uint64_t length_or_whence) {
    EditWatch& watch = *static_cast<EditWatch*>(context);
    const std::int64_t result =
        watch.host_.callback(watch.host_.context, operation, offset, buffer, length_or_whence);
    const auto op = static_cast<CallerStreamOp>(operation);
    if ((op == CallerStreamOp::Write && result > 0) ||
        (op == CallerStreamOp::SetLength && result >= 0))
      watch.changed_ = true;
    return result;
  }

  const CallerStream& host_;
  CallerStream stream_;
  bool changed_ = false;
};

// The message of a request that failed after the host took a byte of the
// edit. The editors mark what fails while they write and read back; what
// fails after is a finding that the stream is not what was written (a check
// that reads it again, a read that ends early), or the host's own failure,
// which alone leaves the stream as written.
std::string message_after_write(const std::string& error) {
  if (error == MSG_STREAM_FAILED || error.ends_with(MSG_STREAM_DAMAGED_SUFFIX)) return error;
  return error + MSG_STREAM_DAMAGED_SUFFIX;
}

// dispatch_media_request with the outcome as `Out`, over the request's stream.
template <class Out>
Result<Out> route(const CallerStream& request, const std::uint8_t* plan, std::size_t plan_length) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_length(request));
  if (length > MAX_AUDIO_STREAM_BYTES) return platform::fail(MSG_AUDIO_STREAM_TOO_LARGE);
  KESU_RETURN_IF_ERROR(rewind_caller_stream(request));
  std::uint8_t head[SIGNATURE_BYTES] = {};
  KESU_ASSIGN_OR_RETURN(const bool has_head, read_signature(request, length, head));
  KESU_RETURN_IF_ERROR(rewind_caller_stream(request));
  const ContainerSignature signature =
      has_head ? match_container_signature(head) : ContainerSignature::Package;

  if (signature == ContainerSignature::Package)
    return run_package_path<Out>(request, plan, plan_length);
  KESU_ASSIGN_OR_RETURN(const Plan decoded, decode_plan(plan, plan_length));
  switch (signature) {
    case ContainerSignature::Asf:
      return as_outcome<Out>(containers::edit_asf(request, plan_pointer(decoded)));
    case ContainerSignature::Dsdiff:
      return as_outcome<Out>(containers::edit_dff(request, decoded));
    case ContainerSignature::Caf:
      return as_outcome<Out>(containers::edit_caf(request, decoded));
    case ContainerSignature::Dsf:
      return as_outcome<Out>(containers::edit_dsf(request, decoded));
    case ContainerSignature::Tak:
      return as_outcome<Out>(edit_tak(request, decoded));
    case ContainerSignature::Package:
      break;
  }
  return run_package_path<Out>(request, plan, plan_length);
}

// dispatch_media_request with the outcome as `Out`.
template <class Out>
Result<Out> dispatch(const CallerStream& stream, const std::uint8_t* plan,
                     std::size_t plan_length) {
  if (plan_length > MAX_EDIT_PLAN_BYTES || (plan_length != 0 && plan == nullptr))
    return platform::fail(MSG_INVALID_EDIT_SPAN);
  reset_package_global_options();
  const CallerStream request{stream.callback, stream.context, plan != nullptr};
  if (plan == nullptr) return route<Out>(request, plan, plan_length);
  EditWatch watch(request);
  try {
    Result<Out> outcome = route<Out>(watch.stream(), plan, plan_length);
    if (outcome.ok() || !watch.changed()) return outcome;
    return platform::fail(message_after_write(outcome.error()));
  } catch (...) {
    // A fault that escapes after the host took a byte says so too.
    if (!watch.changed()) throw;
    return platform::fail(std::string(MSG_ADAPTER_FAILED) + MSG_STREAM_DAMAGED_SUFFIX);
  }
}

AdapterResult failure_text(std::string_view error) {
  Json failure = Json::object();
  failure.as_object().set("ok", Json(false));
  failure.as_object().set("error", Json(error));
  return platform::to_compact_json(failure);
}

}  // namespace

ContainerSignature match_container_signature(const std::uint8_t (&head)[SIGNATURE_BYTES]) {
  if (std::memcmp(head, ASF_HEADER_GUID, SIGNATURE_BYTES) == 0) return ContainerSignature::Asf;
  if (has_text(head, "FRM8") && has_text(head + 12, "DSD ")) return ContainerSignature::Dsdiff;
  if (has_text(head, "caff")) return ContainerSignature::Caf;
  if (has_text(head, "DSD ")) return ContainerSignature::Dsf;
  if (has_text(head, "tBaK")) return ContainerSignature::Tak;
  return ContainerSignature::Package;
}

Result<MediaReport> dispatch_media_request(const CallerStream& stream, const std::uint8_t* plan,
                                           std::size_t plan_length) {
  return dispatch<MediaReport>(stream, plan, plan_length);
}

AdapterResult make_adapter_result(Result<MediaReport> outcome) {
  return outcome.ok() ? report_text(*outcome) : failure_text(outcome.error());
}

AdapterResult run_media_request(const CallerStream& stream, const std::uint8_t* plan,
                                std::size_t plan_length) {
  Result<AdapterResult> text = dispatch<AdapterResult>(stream, plan, plan_length);
  return text.ok() ? std::move(*text) : failure_text(text.error());
}

}  // namespace kesu::media

extern "C" void run_media_adapter(KesuCallerStreamCallback stream, void* stream_context,
                                  const std::uint8_t* plan, std::size_t plan_length,
                                  KesuAdapterResultCallback result, void* result_context) {
  if (stream == nullptr || result == nullptr) return;
  kesu::media::AdapterResult text;
  bool failed = false;
  try {
    const kesu::media::CallerStream caller{stream, stream_context, plan != nullptr};
    text = kesu::media::run_media_request(caller, plan, plan_length);
  } catch (...) {
    failed = true;
  }
  const char* data = failed ? kesu::media::ADAPTER_FAILED_RESULT : text.data();
  const std::size_t size = failed ? sizeof kesu::media::ADAPTER_FAILED_RESULT - 1 : text.size();
  try {
    result(reinterpret_cast<const std::uint8_t*>(data), size, 0, 0, result_context);
  } catch (...) {
    // The host's own callback failed; there is nobody left to tell.
  }
}

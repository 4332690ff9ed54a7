#include "adapter/media_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asf_builder.hpp"
#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "containers/asf/asf_editor.hpp"
#include "containers/caf/caf_editor.hpp"
#include "containers/dff/dff_report.hpp"
#include "containers/dsf/dsf_report.hpp"
#include "dff_builder.hpp"
#include "dsf_builder.hpp"
#include "front_end/structured_io.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/content_probe.hpp"
#include "scratch_dir.hpp"

namespace kesu::media {
namespace {

using media::testing::Call;
using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

struct Captured {
  int calls = 0;
  std::string text;
  std::uintptr_t zero1 = 1;
  std::uintptr_t zero2 = 1;
};

void capture(const std::uint8_t* text, std::size_t length, std::uintptr_t zero1,
             std::uintptr_t zero2, void* context) {
  auto* captured = static_cast<Captured*>(context);
  ++captured->calls;
  captured->text.assign(reinterpret_cast<const char*>(text), length);
  captured->zero1 = zero1;
  captured->zero2 = zero2;
}

// One request through the C entry; the result callback must run exactly once
// with two zero words.
std::string run(const MemoryStream& host, const std::uint8_t* plan, std::size_t plan_length) {
  Captured captured;
  run_media_adapter(host.stream().callback, host.stream().context, plan, plan_length, &capture,
                    &captured);
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.zero1, 0u);
  EXPECT_EQ(captured.zero2, 0u);
  return captured.text;
}

std::string inspect(const MemoryStream& host) { return run(host, nullptr, 0); }

std::string run_plan(const MemoryStream& host, std::string_view plan) {
  return run(host, reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size());
}

std::string failure(std::string_view message) {
  return std::string(R"({"ok":false,"error":")") + std::string(message) + "\"}";
}

std::string text_of(const Result<MediaReport>& result) {
  return result.ok() ? platform::to_compact_json(*result) : failure(result.error());
}

// Whether the text is a report whose "ok" is true (its place is the path's).
bool reports_ok(const std::string& text) {
  const auto parsed = platform::parse_json(text);
  if (!parsed.ok()) return false;
  const Json* ok = parsed->get("ok");
  return ok != nullptr && ok->is_bool() && ok->as_bool();
}

std::string decoder_message(std::string_view plan) {
  const auto decoded = tags::read_structured_input(
      platform::ByteSpan(reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size()),
      MAX_EDIT_PLAN_BYTES);
  EXPECT_FALSE(decoded.ok()) << plan;
  return decoded.ok() ? "" : decoded.error();
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes padded(std::string_view text, std::size_t size) {
  Bytes out = bytes_of(text);
  out.resize(size, 0);
  return out;
}

const std::uint8_t ASF_GUID[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

TEST(MediaAdapterEntry, NullCallbacksCallNothing) {
  MemoryStream host(containers::testing::build_dsf({}));
  Captured captured;
  run_media_adapter(nullptr, host.stream().context, nullptr, 0, &capture, &captured);
  EXPECT_EQ(captured.calls, 0);
  run_media_adapter(host.stream().callback, host.stream().context, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(host.trace().empty());
}

// The checks of the request itself, before any path: the plan span, the
// stream length and the signature read.
TEST(MediaAdapterEntry, RequestChecks) {
  const Bytes dsf = containers::testing::build_dsf({});
  static const std::uint8_t one_byte[1] = {'{'};
  const std::vector<std::uint8_t> full_plan(MAX_EDIT_PLAN_BYTES, ' ');
  const std::string span_error = failure(MSG_INVALID_EDIT_SPAN);
  struct Case {
    const char* name;
    const std::uint8_t* plan;
    std::size_t plan_length;
    std::string expected;
    bool stream_untouched;
  };
  const Case cases[] = {
      {"32 MiB + 1 with a pointer", one_byte, MAX_EDIT_PLAN_BYTES + 1, span_error, true},
      {"32 MiB + 1 without one", nullptr, MAX_EDIT_PLAN_BYTES + 1, span_error, true},
      {"length 1 without a pointer", nullptr, 1, span_error, true},
      // Exactly 32 MiB passes the span check and reaches the decoder.
      {"exactly 32 MiB", full_plan.data(), full_plan.size(),
       failure(decoder_message(std::string(full_plan.begin(), full_plan.end()))), false},
      // A pointer with no bytes is an empty document, not an inspection.
      {"pointer with length 0", one_byte, 0, failure(decoder_message("")), false},
      {"null pointer with length 0", nullptr, 0,
       text_of(containers::edit_dsf(MemoryStream(dsf).stream(), std::nullopt)), false},
  };
  for (const Case& c : cases) {
    MemoryStream host(dsf);
    EXPECT_EQ(run(host, c.plan, c.plan_length), c.expected) << c.name;
    EXPECT_EQ(host.trace().empty(), c.stream_untouched) << c.name;
    EXPECT_TRUE(host.holds(dsf)) << c.name;
  }
}

TEST(MediaAdapterEntry, StreamLengthBound) {
  {
    MemoryStream host;
    host.resize(MAX_AUDIO_STREAM_BYTES + 1);
    EXPECT_EQ(inspect(host), failure(MSG_AUDIO_STREAM_TOO_LARGE));
    EXPECT_EQ(host.calls(), std::vector<Call>{media::testing::length_call()});
  }
  {
    // Exactly 4 GiB passes and is handed to the probe (zeros name no type).
    MemoryStream host;
    host.resize(MAX_AUDIO_STREAM_BYTES);
    EXPECT_EQ(inspect(host), failure(MSG_UNRECOGNISED_FILE_TYPE));
  }
}

// The opening calls: length, seek to 0, one 16-byte read, seek to 0. A host
// fault there fails the request with the fault's own message, for an
// inspection as for an edit, rather than sending the stream to the probe as
// a file of no known type; so does a read of 0 before the length the host
// gave, also of a stream shorter than 16 bytes.
TEST(MediaAdapterEntry, OpeningCallsAndStreamFaults) {
  using media::testing::cancel_at;
  using media::testing::fail_at;
  using media::testing::length_call;
  using media::testing::over_count_at;
  using media::testing::read_call;
  using media::testing::refuse_at;
  using media::testing::seek_call;
  const Bytes dsf = containers::testing::build_dsf({});
  {
    MemoryStream host(dsf);
    inspect(host);
    const std::vector<Call> calls = host.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + 4),
              (std::vector<Call>{length_call(), seek_call(0, 0), read_call(16), seek_call(0, 0)}));
  }
  const Bytes short_stream(10, 0x41);
  struct Case {
    const char* name;
    Bytes content;
    media::testing::Fault fault;
    std::string expected;
  };
  const Case cases[] = {
      {"length fails", dsf, fail_at(0), failure(MSG_STREAM_FAILED)},
      {"first seek fails", dsf, fail_at(1), failure(MSG_STREAM_FAILED)},
      {"signature read fails", dsf, fail_at(2), failure(MSG_STREAM_FAILED)},
      {"signature read cancelled", dsf, cancel_at(2), failure(MSG_STREAM_FAILED)},
      // The host claims 20 bytes of a read of 16.
      {"signature read over-counts", dsf, over_count_at(2, 4), failure(MSG_INVALID_READ_COUNT)},
      {"signature read refused", dsf, refuse_at(2), failure(MSG_FILL_BUFFER)},
      {"second signature read fails", dsf, fail_at(3), failure(MSG_STREAM_FAILED)},
      {"second signature read over-counts", dsf, over_count_at(3), failure(MSG_INVALID_READ_COUNT)},
      {"second signature read refused", dsf, refuse_at(3), failure(MSG_FILL_BUFFER)},
      {"second seek fails", dsf, fail_at(3), failure(MSG_STREAM_FAILED)},
      {"short stream, read fails", short_stream, fail_at(2), failure(MSG_STREAM_FAILED)},
      {"short stream, read over-counts", short_stream, over_count_at(2),
       failure(MSG_INVALID_READ_COUNT)},
      {"short stream, read refused", short_stream, refuse_at(2), failure(MSG_FILL_BUFFER)},
  };
  for (const Case& c : cases) {
    for (const bool editing : {false, true}) {
      MemoryStream host(c.content);
      // The second read cases: the first read delivers 5 bytes.
      if (std::string_view(c.name).starts_with("second signature"))
        host.inject(media::testing::short_at(2, 5));
      host.inject(c.fault);
      const std::string plan = "{}";
      const std::string got =
          editing ? run(host, reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size())
                  : inspect(host);
      EXPECT_EQ(got, c.expected) << c.name << (editing ? ", edit" : ", inspection");
      EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u) << c.name;
      EXPECT_TRUE(host.holds(c.content)) << c.name;
    }
  }
  // A host that hands out the 16 bytes in pieces still gives them all, and a
  // stream shorter than 16 bytes that ends where its length says has no
  // signature: the probe names no type in it.
  MemoryStream trickle(dsf);
  trickle.set_read_chunk(3);
  EXPECT_EQ(inspect(trickle),
            text_of(containers::edit_dsf(MemoryStream(dsf).stream(), std::nullopt)));
  MemoryStream short_host(short_stream);
  EXPECT_EQ(inspect(short_host), failure(MSG_UNRECOGNISED_FILE_TYPE));
  const std::vector<Call> calls = short_host.calls();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(std::vector<Call>(calls.begin(), calls.begin() + 5),
            (std::vector<Call>{length_call(), seek_call(0, 0), read_call(16), read_call(6),
                               seek_call(0, 0)}));
}

// Each signature row reaches its editor, whose result the host gets
// unchanged; everything else goes to the package probe.
TEST(MediaAdapterEntry, SignatureTable) {
  using namespace containers::testing;
  const auto asf = [](const Bytes& b) {
    return text_of(containers::edit_asf(MemoryStream(b).stream(), nullptr));
  };
  const auto dff = [](const Bytes& b) {
    return text_of(containers::edit_dff(MemoryStream(b).stream(), std::nullopt));
  };
  const auto caf = [](const Bytes& b) {
    return text_of(containers::edit_caf(MemoryStream(b).stream(), std::nullopt));
  };
  const auto dsf = [](const Bytes& b) {
    return text_of(containers::edit_dsf(MemoryStream(b).stream(), std::nullopt));
  };
  const std::string unrecognised = failure(MSG_UNRECOGNISED_FILE_TYPE);
  Bytes guid_only(ASF_GUID, ASF_GUID + 16);
  guid_only.resize(40, 0);
  Bytes frm8_dsd = padded("FRM8", 12);
  frm8_dsd.insert(frm8_dsd.end(), {'D', 'S', 'D', ' '});
  frm8_dsd.resize(40, 0);
  Bytes frm8_other = padded("FRM8", 12);
  frm8_other.insert(frm8_other.end(), {'D', 'S', 'T', ' '});
  frm8_other.resize(40, 0);
  const Bytes asf_file = asf_stream({});
  const Bytes dff_file = dsd_file({});
  const Bytes caf_file_bytes = caf_with_info({{"title", "A"}});
  const Bytes dsf_file = build_dsf({});
  struct Case {
    const char* name;
    Bytes content;
    std::string expected;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"ASF file", asf_file, asf(asf_file), true},
      {"ASF GUID alone", guid_only, asf(guid_only), false},
      {"DSDIFF file", dff_file, dff(dff_file), true},
      {"FRM8 and DSD ", frm8_dsd, dff(frm8_dsd), false},
      {"FRM8 without DSD ", frm8_other, unrecognised, false},
      {"CAF file", caf_file_bytes, caf(caf_file_bytes), true},
      {"caff alone", padded("caff", 20), caf(padded("caff", 20)), false},
      {"DSF file", dsf_file, dsf(dsf_file), true},
      {"DSD alone", padded("DSD ", 20), dsf(padded("DSD ", 20)), false},
      // Fewer than 16 bytes: no signature at all.
      {"DSD in 15 bytes", padded("DSD ", 15), unrecognised, false},
      {"empty stream", {}, unrecognised, false},
      {"unknown bytes", padded("RIFX", 64), unrecognised, false},
  };
  for (const Case& c : cases) {
    MemoryStream host(c.content);
    const std::string text = inspect(host);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(reports_ok(text), c.ok) << c.name << ": " << text;
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u) << c.name;
    EXPECT_TRUE(host.holds(c.content)) << c.name;
  }
}

// A plan is decoded once, before the editor, and reaches it as a value; the
// stream is writable exactly when a plan is given.
TEST(MediaAdapterEntry, PlansReachTheEditors) {
  using namespace containers::testing;
  const Bytes dsf = build_dsf({});
  {
    MemoryStream host(dsf);
    const std::string text = run_plan(host, R"({"title":"Edited"})");
    const std::string expected =
        text_of(containers::edit_dsf(MemoryStream(host.bytes()).stream(), std::nullopt));
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.find("\"Edited\""), std::string::npos) << text;
    EXPECT_FALSE(host.holds(dsf));
  }
  {
    // The same plan as GCF text.
    MemoryStream json_host(dsf);
    MemoryStream gcf_host(dsf);
    const auto gcf = tags::write_structured_output(Json::object(), tags::StructuredFormat::kGcf);
    ASSERT_TRUE(gcf.ok());
    EXPECT_EQ(run_plan(gcf_host, *gcf), run_plan(json_host, "{}"));
  }
  struct Case {
    const char* name;
    Bytes content;
    const char* plan;
    std::string expected;
  };
  const Bytes caf = caf_with_info({{"title", "A"}});
  const std::vector<Case> cases = {
      {"DSF, no object", dsf, "[]",
       text_of(containers::edit_dsf(MemoryStream(dsf).stream(), Json::array()))},
      {"DSF, broken text", dsf, "{", failure(decoder_message("{"))},
      {"CAF, broken text", caf, "{\"title\":", failure(decoder_message("{\"title\":"))},
      {"CAF, no object", caf, "7",
       text_of(containers::edit_caf(MemoryStream(caf).stream(), Json(7)))},
  };
  for (const Case& c : cases) {
    MemoryStream host(c.content);
    EXPECT_EQ(run_plan(host, c.plan), c.expected) << c.name;
    EXPECT_TRUE(host.holds(c.content)) << c.name;
  }
}

// A fault escaping a path (here the host's own callback throws) becomes the
// fixed message; nothing crosses the entry.
TEST(MediaAdapterEntry, EscapingFaultGivesTheFixedMessage) {
  struct Throwing {
    static std::int64_t callback(void* context, std::int32_t operation, std::int64_t offset,
                                 std::uint8_t* buffer, std::uint64_t length_or_whence) {
      if (operation == static_cast<std::int32_t>(CallerStreamOp::Read))
        throw std::runtime_error("host failure");
      return MemoryStream::callback(context, operation, offset, buffer, length_or_whence);
    }
  };
  MemoryStream host(containers::testing::build_dsf({}));
  Captured captured;
  run_media_adapter(&Throwing::callback, host.stream().context, nullptr, 0, &capture, &captured);
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.text, R"({"ok":false,"error":"Inkwheel media adapter failed"})");
  EXPECT_EQ(captured.text, make_adapter_result(platform::fail(MSG_ADAPTER_FAILED)));
}

// A fault that escapes an edit says the stream is damaged once the host took
// a byte of it: here the host throws at the read that follows the first
// write (its readback), or at the first read of all.
TEST(MediaAdapterEntry, EscapingFaultAfterAWriteSaysTheStreamIsDamaged) {
  struct Throwing {
    MemoryStream host;
    bool after_write = false;
    bool wrote = false;
    static std::int64_t callback(void* context, std::int32_t operation, std::int64_t offset,
                                 std::uint8_t* buffer, std::uint64_t length_or_whence) {
      auto& self = *static_cast<Throwing*>(context);
      const auto op = static_cast<CallerStreamOp>(operation);
      if (op == CallerStreamOp::Write) self.wrote = true;
      if (op == CallerStreamOp::Read && self.wrote == self.after_write)
        throw std::runtime_error("host failure");
      return MemoryStream::callback(self.host.stream().context, operation, offset, buffer,
                                    length_or_whence);
    }
  };
  const std::string plan = R"({"title":"New"})";
  for (const bool after_write : {false, true}) {
    Throwing host{MemoryStream(containers::testing::build_dsf({})), after_write};
    Captured captured;
    run_media_adapter(&Throwing::callback, &host,
                      reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size(), &capture,
                      &captured);
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.text,
              make_adapter_result(platform::fail(std::string(MSG_ADAPTER_FAILED) +
                                                 (after_write ? "; the stream is damaged" : ""))))
        << after_write;
  }
}

TEST(MediaAdapterEntry, ResultEnvelope) {
  // "ok" stands first; the text is escaped as JSON requires.
  EXPECT_EQ(make_adapter_result(platform::fail("say \"no\"\n")),
            R"({"ok":false,"error":"say \"no\"\n"})");
  // A report is handed over exactly as the path built it.
  Json report = Json::object();
  report.as_object().set("format", Json("X"));
  report.as_object().set("ok", Json(true));
  EXPECT_EQ(make_adapter_result(report), R"({"format":"X","ok":true})");
}

// A host written in C includes the public header, serves a file and prints
// what the entry handed it.
TEST(MediaAdapterEntry, CHost) {
  tags::testing::ScratchDir dir("kesu_adapter_host");
  ASSERT_FALSE(dir.path().empty());
  const Bytes dsf = containers::testing::build_dsf({});
  const std::string path = (dir.path() / "track.dsf").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(dsf.data()), static_cast<std::streamsize>(dsf.size()));
  }
  const std::string host = KESU_BINARY_DIR "/bin/media_host";
  FILE* pipe = ::popen(("'" + host + "' '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, inspect(MemoryStream(dsf)) + "\n");
  EXPECT_TRUE(reports_ok(output)) << output;
}

}  // namespace
}  // namespace kesu::media

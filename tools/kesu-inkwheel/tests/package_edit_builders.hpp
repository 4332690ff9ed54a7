// Small files for the package edit step, built from the published layouts:
// MPEG audio frames behind an optional leading tag, AIFF files, and a run of
// one plan over a file held by the in-memory host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "media/package_edits.hpp"
#include "media/package_reader.hpp"
#include "media/stream_reader.hpp"
#include "media_package_builders.hpp"

namespace kesu::media::testing {

// `count` MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each)
// whose payload bytes count up, so moved audio is told apart.
inline Bytes mpeg_audio(std::size_t count) {
  Bytes out;
  for (std::size_t f = 0; f < count; ++f) {
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x00});
    for (std::size_t i = 0; i < 413; ++i)
      out.push_back(static_cast<std::uint8_t>((f * 7 + i) % 251));
  }
  return out;
}

inline Bytes be_chunk(std::string_view id, const Bytes& body) {
  Bytes out;
  put_text(out, id);
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

// An AIFF file: "FORM" size "AIFF", COMM, `chunks`, a short SSND.
inline Bytes aiff_file(const std::vector<Bytes>& chunks) {
  Bytes body;
  put_text(body, "AIFF");
  const Bytes comm = {0, 1, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  Bytes part = be_chunk("COMM", comm);
  body.insert(body.end(), part.begin(), part.end());
  for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
  Bytes ssnd(8, 0);
  for (int i = 0; i < 8; ++i) ssnd.push_back(static_cast<std::uint8_t>(0x10 + i));
  part = be_chunk("SSND", ssnd);
  body.insert(body.end(), part.begin(), part.end());
  Bytes out;
  put_text(out, "FORM");
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes utf8_text(std::string_view text) {
  Bytes out{3};
  put_text(out, text);
  return out;
}

// A tag of `version`: TIT2 (with the format flags `title_format`), an
// unmodelled PRIV, a flagged GEOB, a custom TXXX and a COMM with a
// descriptor, then `padding` zero bytes.
inline Bytes sample_id3_tag(std::size_t padding, std::uint8_t version = 4,
                            std::uint8_t title_format = 0) {
  using tags::testing::bytes_of;
  using tags::testing::cat;
  tags::testing::TagBuilder tag(version);
  tag.add("TIT2", version == 4 ? utf8_text("Old") : cat({Bytes{0}, bytes_of("Old")}),
          {0, title_format});
  tag.add("PRIV", cat({bytes_of("owner"), Bytes{0, 1, 2, 3}}));
  tag.add("GEOB", Bytes{0, 'x', 0, 0, 0, 9}, {0x00, 0x40});
  tag.add("TXXX", cat({Bytes{0}, bytes_of("KARAOKE_PROVIDER"), Bytes{0}, bytes_of("SF")}));
  tag.add("COMM", cat({Bytes{0}, bytes_of("eng"), bytes_of("note"), Bytes{0}, bytes_of("kept")}));
  tag.padding(padding);
  return tag.build();
}

// The file the package reads from `host`, or the read's message.
inline Result<PackageRead> read_hosted(const MemoryStream& host) {
  CallerStreamReader reader(host.stream());
  return probe_and_read_package_file(reader);
}

// One plan (JSON text) applied to the file `host` holds: "ok" or the message.
inline std::string edit_hosted(MemoryStream& host, std::string_view plan,
                               PackageRead* edited = nullptr) {
  Result<PackageRead> read = read_hosted(host);
  if (!read.ok()) return "read: " + read.error();
  Result<platform::Json> parsed = platform::parse_json(plan);
  if (!parsed.ok()) return "plan: " + parsed.error();
  Result<void> done = apply_package_edits(*read, host.stream(), *parsed);
  if (edited != nullptr) *edited = std::move(*read);
  return done.ok() ? std::string("ok") : done.error();
}

}  // namespace kesu::media::testing

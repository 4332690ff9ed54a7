// Any picture edit that passes is within every limit, and its record is
// writable and carries the data text it came from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_reader.hpp"
#include "tags/rich_values.hpp"

using namespace kesu::tags;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The raw input is also measured directly as each picture type. The results are dropped, so
  // these calls only have to return for any bytes, including input that is no JSON at all.
  const ByteSpan bytes(data, size);
  (void)picture_fits_limits(bytes, "image/png");
  (void)picture_fits_limits(bytes, "image/jpeg");

  auto value = kesu::platform::parse_json(kesu::platform::as_text(bytes));
  if (!value.ok()) return 0;
  auto edit = parse_picture_edit(*value);
  if (!edit.ok()) return 0;
  if (edit->mime != "image/png" && edit->mime != "image/jpeg") std::abort();
  if (edit->type > MAX_PICTURE_TYPE) std::abort();
  if (edit->description.size() > MAX_PICTURE_DESCRIPTION_BYTES ||
      edit->description.find('\0') != std::string::npos)
    std::abort();
  if (edit->data.size() > MAX_PICTURE_BYTES || !picture_fits_limits(edit->data, edit->mime))
    std::abort();
  const Json record =
      build_picture_record(edit->mime, edit->type, edit->description, edit->data, 0);
  if (*record.get("readOnly") != Json(false)) std::abort();
  // The record is built from the decoded bytes, so equal text here means that encoding them again
  // gives the caller's exact spelling. A parser that accepted a second spelling of the same bytes
  // would abort here.
  if (*record.get("data") != *value->get("data")) std::abort();
  return 0;
}

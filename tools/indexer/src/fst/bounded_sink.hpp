// The key-map builder's sink over the index's 64 MiB BoundedBuffer, so that
// a built keys.fst never passes the buffer's cap.
#pragma once

#include "fst/builder.hpp"
#include "common/output_helpers.hpp"

namespace kesu::index::fst {

// Writes into `buffer`, which must outlive the sink; a write that would pass
// the cap fails with the buffer's "index resource admission exceeded".
class BoundedBufferSink final : public ByteSink {
 public:
  explicit BoundedBufferSink(BoundedBuffer& buffer) : buffer_(&buffer) {}
  platform::Result<void> write_all(platform::ByteSpan bytes) override {
    return buffer_->write_all(bytes);
  }

 private:
  BoundedBuffer* buffer_;
};

}  // namespace kesu::index::fst

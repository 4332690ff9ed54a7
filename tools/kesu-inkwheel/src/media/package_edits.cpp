#include "media/package_edits.hpp"

namespace kesu::media {

using platform::fail;

Result<void> apply_package_edits(PackageRead&, const CallerStream&, const EditPlan&) {
  return fail(MSG_PACKAGE_EDITS_NOT_BUILT);
}

}  // namespace kesu::media

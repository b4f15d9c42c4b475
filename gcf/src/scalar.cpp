// GCF scalars.

namespace olnar::gcf {}  // namespace olnar::gcf

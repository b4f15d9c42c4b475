// Command line and dispatch.

namespace olnar::indexer {}  // namespace olnar::indexer

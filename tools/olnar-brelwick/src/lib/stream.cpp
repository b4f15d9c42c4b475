// Caller stream and media stream.

namespace olnar::brelwick {}  // namespace olnar::brelwick

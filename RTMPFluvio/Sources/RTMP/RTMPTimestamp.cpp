#include "RTMPFluvio/Sources/RTMP/RTMPTimestamp.hpp"

#include <cmath>

namespace rtmpfluvio {

const char* RTMPTimestamp::Error::what() const noexcept {
  return case_ == Case::invalidSequence ? "invalidSequence" : "deltaOutOfRange";
}

void RTMPTimestamp::start(double seconds) {
  if (!std::isfinite(seconds)) throw Error(Error::Case::deltaOutOfRange);
  if (hasStarted_) return;
  hasStarted_ = true;
  isAtStart_ = true;
  startedAt_ = seconds;
  updatedAt_ = seconds;
}

std::uint32_t RTMPTimestamp::update(double seconds) {
  start(seconds);
  if (isAtStart_ ? seconds < updatedAt_ : !(updatedAt_ < seconds)) throw Error(Error::Case::invalidSequence);
  double delta = (seconds - updatedAt_) * 1000;
  double whole = std::trunc(delta);
  double fraction = timedeltaFraction_ + (delta - whole);
  if (fraction >= 1) {
    fraction -= 1;
    whole += 1;
  }
  if (whole >= 4294967296.0) throw Error(Error::Case::deltaOutOfRange);
  timedeltaFraction_ = fraction;
  updatedAt_ = seconds;
  isAtStart_ = false;
  return static_cast<std::uint32_t>(whole);
}

}  // namespace rtmpfluvio

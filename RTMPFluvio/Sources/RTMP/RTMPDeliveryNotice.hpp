#pragma once

#include "Platform/Concurrency/InlineFunction.hpp"

namespace rtmpfluvio {

// How far an outgoing message got: the system took every byte of it (and
// holds little unsent, so this is when more may follow), then the server
// acknowledged its last byte (it has arrived). Or the link closed, or was not
// up, before it was written.
enum class RTMPDelivery { written, acknowledged, lost };

// Told on the socket's strand, in order: `written` then, once the server
// acknowledged the message, `acknowledged`; or `lost` alone. So every message
// hears `written` or `lost` exactly once, and `acknowledged` at most once
// after `written`. Made per message, so kept in place rather than on the heap.
using RTMPDeliveryNotice = platform::InlineFunction<void(RTMPDelivery)>;

}  // namespace rtmpfluvio

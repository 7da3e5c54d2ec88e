#ifndef ORVANE_API_STARTUP_H
#define ORVANE_API_STARTUP_H

// Component registrations made by QVIX_Init, each at most once per process.
namespace ApiStartup {

// The RTSP stream sources, the stream-parse creator and the HTTP talk
// client, in that order.
void registerMediaComponents();
// The RPC client factory ("Client"); true when it exists afterwards. A
// failed creation is tried again by the next call.
bool registerRpcClientFactory();

} // namespace ApiStartup

#endif

#ifndef ORVANE_API_OPENOBJECTS_H
#define ORVANE_API_OPENOBJECTS_H

#include "lumastrel/Lumastrel.h"

// The stops and the logout behind the exports, shared with the library's
// last QVIX_Cleanup, which ends whatever the application left open. Each
// acts only on a listed handle and takes it out of its list first, so of
// two calls for one handle only one reaches the object; results as the
// exports answer them.
namespace OpenObjects {

int stopRealPlay(QVIX_HANDLE playHandle);
int stopPlayBack(QVIX_HANDLE playHandle);
int stopDownload(QVIX_HANDLE downloadHandle);
int stopCgiRequest(QVIX_HANDLE cgiHandle);
int stopLoadPicture(QVIX_HANDLE pictureHandle);
int logout(QVIX_HANDLE loginId);

// Stops every listed object and logs out every listed login, as their stop
// and logout exports would: pictures, CGI requests, talks, downloads,
// playbacks and live plays first, the logins last.
void releaseAll();

} // namespace OpenObjects

#endif

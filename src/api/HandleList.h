#ifndef ORVANE_API_HANDLELIST_H
#define ORVANE_API_HANDLELIST_H

#include <cstdint>
#include <vector>

#include "infra/Mutex.h"

// A process-wide list of the object addresses handed out as handles of one
// kind. A handle is valid exactly while it is listed. Duplicates are
// allowed; find and remove act on the first equal entry from the front.
// Each list has its own lock, so exports may be called from several threads.
class CHandleList
{
public:
    CHandleList() = default;
    CHandleList(const CHandleList&) = delete;
    CHandleList& operator=(const CHandleList&) = delete;

    void add(std::intptr_t handle);
    bool contains(std::intptr_t handle);
    // Erases the first equal entry; false when there is none.
    bool remove(std::intptr_t handle);
    // Erases every equal entry (a reused live play is listed once per open);
    // the number erased.
    std::size_t removeAll(std::intptr_t handle);
    std::size_t size();

private:
    Orvane::Infra::CMutex m_mutex;
    std::vector<std::intptr_t> m_handles;
};

// The seven lists.
CHandleList& loginList();
CHandleList& realPlayList();
CHandleList& playBackList();
CHandleList& downloadList();
CHandleList& talkList();
CHandleList& cgiList();
CHandleList& pictureList();

class CLogin;

// The login behind a listed login handle, or null (the LoginID check).
CLogin* checkLoginID(std::intptr_t loginId);

#endif

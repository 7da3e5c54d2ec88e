/*
 * Drops one reference and picks the thread that destroys the object.
 */
#include "api/SharedObject.h"

#include "api/CallbackGate.h"
#include "api/Teardown.h"

void CSharedObject::release()
{
    // The old count 1 means last; acq_rel shows the deleter other threads' writes.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (CCallbackGate::inApplicationCall())
        CTeardown::post([this] { delete this; });
    else
        delete this;
}

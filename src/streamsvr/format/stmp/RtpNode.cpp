/*
 * Manages the chained nodes that describe a frame as pieces in output order. Nodes are allocated
 * in blocks but linked singly, and a node's pair list grows on demand and survives a reset for
 * reuse. To flatten a node, callers size the buffer with the length function and then copy.
 */
#include "streamsvr/format/stmp/RtpNode.h"

#include <cstdlib>
#include <cstring>

namespace Orvane {
namespace StreamSvr {

const std::uint8_t g_stmpStartCode[4] = {0, 0, 0, 1};

// The node should be the last of its chain, since its next pointer is overwritten.
int orvane_stmp_RtpNodeAlloc(StmpRtpNode* node)
{
    if (!node)
        return -1;
    StmpRtpNode* block = static_cast<StmpRtpNode*>(std::calloc(stmpNodesPerBlock, sizeof(StmpRtpNode)));
    if (!block)
        return -1;
    for (int i = 0; i + 1 < stmpNodesPerBlock; ++i)
        block[i].next = &block[i + 1];
    block[stmpNodesPerBlock - 1].next = nullptr;
    // Marks the last node, so the free walk releases the block after it has read the links of the
    // other 15.
    block[stmpNodesPerBlock - 1].blockBase = block;
    node->next = block;
    return 0;
}

// Also frees the node's own pair list, which leaves the node ready for another allocation.
int orvane_stmp_RtpNodeFree(StmpRtpNode* node)
{
    if (!node)
        return 0;
    std::free(node->pairs);
    node->pairs = nullptr;
    node->pairCap = node->pairCount = 0;
    StmpRtpNode* n = node->next;
    node->next = nullptr;
    while (n) {
        // Read first, because freeing the block also destroys this node.
        StmpRtpNode* following = n->next;
        std::free(n->pairs);
        if (n->blockBase)
            std::free(n->blockBase);
        n = following;
    }
    return 0;
}

int orvane_stmp_RtpNodeReset(StmpRtpNode* node)
{
    if (!node)
        return 0;
    node->prefixLen = 0;
    node->startLen = 0;
    node->tail = nullptr;
    node->tailLen = 0;
    // Clears the full capacity and keeps the list, sparing an allocation for the next frame.
    if (node->pairs && node->pairCap > 0)
        std::memset(node->pairs, 0, sizeof(StmpPair) * static_cast<std::size_t>(node->pairCap));
    node->pairCount = 0;
    return 0;
}

int orvane_stmp_RtpNodeLength(const StmpRtpNode* node)
{
    if (!node)
        return 0;
    int len = node->prefixLen + node->startLen + node->tailLen;
    // Must stop by the same length rule as the copy, or the buffer size would not match.
    for (int i = 0; i < node->pairCount && node->pairs[i].len >= 1; ++i)
        len += node->pairs[i].len;
    return len;
}

int orvane_stmp_RtpNodeCopy(const StmpRtpNode* node, std::uint8_t* dst, int* prefixFlag)
{
    if (prefixFlag)
        *prefixFlag = 0;
    if (!node || !dst)
        return 0;
    std::uint8_t* p = dst;
    if (node->prefixLen > 0) {
        std::memcpy(p, node->prefix, static_cast<std::size_t>(node->prefixLen));
        p += node->prefixLen;
        if (prefixFlag)
            *prefixFlag = 1;
    }
    if (node->startLen > 0) {
        std::memcpy(p, node->start, static_cast<std::size_t>(node->startLen));
        p += node->startLen;
    }
    for (int i = 0; i < node->pairCount && node->pairs[i].len >= 1; ++i) {
        // A null piece ends the pairs early, so the result can be less than the computed length;
        // use the returned count.
        if (!node->pairs[i].ptr)
            break;
        std::memcpy(p, node->pairs[i].ptr, static_cast<std::size_t>(node->pairs[i].len));
        p += node->pairs[i].len;
    }
    if (node->tailLen > 0 && node->tail) {
        std::memcpy(p, node->tail, static_cast<std::size_t>(node->tailLen));
        p += node->tailLen;
    }
    return static_cast<int>(p - dst);
}

int orvane_stmp_RtpNodeReserve(StmpRtpNode* node, int pairs)
{
    if (!node || pairs < 0)
        return -1;
    if (pairs <= node->pairCap)
        return 0;
    // Four spare entries save reallocations: the first append allocates 5, the sixth grows the
    // list to 10.
    int cap = pairs + 4;
    // The old list is released after this succeeds, so a failure leaves the node unchanged.
    StmpPair* list = static_cast<StmpPair*>(std::calloc(static_cast<std::size_t>(cap), sizeof(StmpPair)));
    if (!list)
        return -1;
    if (node->pairs && node->pairCap > 0)
        std::memcpy(list, node->pairs, sizeof(StmpPair) * static_cast<std::size_t>(node->pairCap));
    std::free(node->pairs);
    node->pairs = list;
    node->pairCap = cap;
    return 0;
}

// Stores the pointer, not the bytes, so the data must outlive the node's use.
int orvane_stmp_RtpNodeAddPair(StmpRtpNode* node, const std::uint8_t* ptr, std::int32_t len)
{
    if (orvane_stmp_RtpNodeReserve(node, node->pairCount + 1) != 0)
        return -1;
    node->pairs[node->pairCount].ptr = ptr;
    node->pairs[node->pairCount].len = len;
    ++node->pairCount;
    return 0;
}

} // namespace StreamSvr
} // namespace Orvane

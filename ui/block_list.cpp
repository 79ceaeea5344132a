/*
 * Chains separately allocated blocks into a doubly linked list, appends, removes and reorders
 * them, and hands them out in order. InitBlockList has to run first, since the other calls rely on
 * the size, ends and count it sets. Deleting and moving search the list for the handle before
 * relinking, so their cost grows with its length. BeginBlockListWalk pushes a cursor and
 * NextBlockListItem advances the newest one, which removes itself on reaching the end;
 * EndBlockListWalk is for leaving a walk early.
 */
#include "block_list.h"

namespace {

// Every access the list makes to an element's links goes through a lock of its own.
BlockListLinks ReadLinks(HGLOBAL element) {
  BlockListLinks links{};
  if (auto* p = static_cast<BlockListLinks*>(GlobalLock(element))) {
    links = *p;
    GlobalUnlock(element);
  }
  return links;
}

void SetNext(HGLOBAL element, HGLOBAL next) {
  if (auto* p = static_cast<BlockListLinks*>(GlobalLock(element))) {
    p->Next = next;
    GlobalUnlock(element);
  }
}

void SetPrevious(HGLOBAL element, HGLOBAL previous) {
  if (auto* p = static_cast<BlockListLinks*>(GlobalLock(element))) {
    p->Previous = previous;
    GlobalUnlock(element);
  }
}

void ClearLinks(HGLOBAL element) {
  SetNext(element, nullptr);
  SetPrevious(element, nullptr);
}

void LinkBlockListItemLast(BlockList* list, HGLOBAL element) {
  ClearLinks(element);
  if (list->Last) {
    SetPrevious(element, list->Last);
    SetNext(list->Last, element);
  } else {
    list->First = element;
  }
  list->Last = element;
}

// A moved element still carries the links of its old place, so they are cleared first: without
// that the new head would keep a Previous. In an empty list, as after unlinking a sole element, it
// becomes Last too.
void LinkBlockListItemFirst(BlockList* list, HGLOBAL element) {
  ClearLinks(element);
  if (list->First) {
    SetNext(element, list->First);
    SetPrevious(list->First, element);
  } else {
    list->Last = element;
  }
  list->First = element;
}

// A missing neighbour means the element was at an end, so First or Last moves instead. With A, B,
// C, removing A makes B First and sets its Previous to null. The element's own links and Count are
// left to the caller.
void UnlinkBlockListItem(BlockList* list, HGLOBAL element) {
  const BlockListLinks links = ReadLinks(element);
  if (links.Previous)
    SetNext(links.Previous, links.Next);
  else
    list->First = links.Next;
  if (links.Next)
    SetPrevious(links.Next, links.Previous);
  else
    list->Last = links.Previous;
}

// A linear search, so that a stale handle or one of another list is refused before any link
// is touched. The count bounds the search even if the links were ever to form a loop.
bool BlockListContains(const BlockList* list, HGLOBAL element) {
  HGLOBAL at = list->First;
  for (LONG seen = 0; at && seen <= list->Count; ++seen) {
    if (at == element) return true;
    at = ReadLinks(at).Next;
  }
  return false;
}

void PopWalk(BlockList* list) {
  BlockListCursor* cursor = list->Walks;
  if (cursor->Element && cursor->Address) GlobalUnlock(cursor->Element);
  list->Walks = cursor->Below;
  LocalFree(cursor);
}

// Element null means the walk has not started, so the step takes First. Past the last element or
// after a failed lock the cursor is popped and null returned; a further call would then advance
// the walk below it.
LPVOID StepBlockListWalk(BlockList* list) {
  BlockListCursor* cursor = list->Walks;
  HGLOBAL candidate;
  if (!cursor->Element) {
    candidate = list->First;
  } else {
    // Next is read while the old element is still locked; the lock is released afterwards.
    candidate = cursor->Address ? static_cast<BlockListLinks*>(cursor->Address)->Next : nullptr;
    if (cursor->Address) GlobalUnlock(cursor->Element);
    cursor->Address = nullptr;
  }
  cursor->Element = candidate;
  if (candidate) cursor->Address = GlobalLock(candidate);
  if (!candidate || !cursor->Address) {
    cursor->Element = nullptr;
    PopWalk(list);
    return nullptr;
  }
  return cursor->Address;
}

}  // namespace

BlockList* InitBlockList(BlockList* list, DWORD elementSize) {
  if (!list) return nullptr;
  list->ElementSize = elementSize;
  list->Count = 0;
  list->First = nullptr;
  list->Last = nullptr;
  list->Walks = nullptr;
  return list;
}

HGLOBAL AddBlockListItem(BlockList* list) {
  // A record smaller than the two links would have them written past its block.
  if (!list || list->ElementSize < sizeof(BlockListLinks)) return nullptr;
  HGLOBAL element = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, list->ElementSize);
  if (!element) return nullptr;
  ++list->Count;
  LinkBlockListItemLast(list, element);
  return element;
}

int DeleteBlockListItem(BlockList* list, HGLOBAL element) {
  if (!list || !element || !BlockListContains(list, element)) return 0;
  UnlinkBlockListItem(list, element);
  --list->Count;
  // A walk standing on this element holds its lock; it loses the element with the block, so
  // that ending the walk afterwards does not touch freed memory.
  for (BlockListCursor* cursor = list->Walks; cursor; cursor = cursor->Below) {
    if (cursor->Element != element) continue;
    if (cursor->Address) GlobalUnlock(element);
    // Element null makes the cursor look unstarted, so its next step begins again at First.
    cursor->Element = nullptr;
    cursor->Address = nullptr;
  }
  GlobalFree(element);
  return 1;
}

int MoveBlockListItemToFront(BlockList* list, HGLOBAL element) {
  if (!list || !element || !BlockListContains(list, element)) return 0;
  UnlinkBlockListItem(list, element);
  LinkBlockListItemFirst(list, element);
  return 1;
}

int ClearBlockList(BlockList* list) {
  if (!list) return 0;
  // Open walks go with the elements; their cursors are freed without touching the blocks.
  while (BlockListCursor* cursor = list->Walks) {
    list->Walks = cursor->Below;
    LocalFree(cursor);
  }
  int result = 1;
  HGLOBAL at = list->First;
  for (LONG freed = 0; at && freed <= list->Count; ++freed) {
    auto* links = static_cast<BlockListLinks*>(GlobalLock(at));
    if (!links) {
      result = 0;
      break;
    }
    // The successor is read before the block that holds it is freed.
    HGLOBAL next = links->Next;
    GlobalUnlock(at);
    GlobalFree(at);
    at = next;
  }
  InitBlockList(list, list->ElementSize);
  return result;
}

int BeginBlockListWalk(BlockList* list) {
  if (!list) return 0;
  auto* cursor = static_cast<BlockListCursor*>(LocalAlloc(LPTR, sizeof(BlockListCursor)));
  if (!cursor) return 0;
  cursor->Below = list->Walks;
  list->Walks = cursor;
  return 1;
}

LPVOID NextBlockListItem(BlockList* list) {
  if (!list || !list->Walks) return nullptr;
  return StepBlockListWalk(list);
}

int EndBlockListWalk(BlockList* list) {
  if (!list || !list->Walks) return 0;
  PopWalk(list);
  return 1;
}

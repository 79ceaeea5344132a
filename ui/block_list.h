// Lists of fixed-size records, each record its own fixed global block that begins with the
// next and previous handles; walks over one list nest through a stack of cursors.
#pragma once
#include <windows.h>

#include "interface_module.h"

// One open walk. Callers may read the innermost cursor's Element: the handle of the element
// that NextBlockListItem delivered last.
struct _BlockListCursor {
  BlockListCursor* Below;
  HGLOBAL Element;
  LPVOID Address;
};

// The links every element begins with; the caller's record follows.
typedef struct _BlockListLinks {
  HGLOBAL Next;
  HGLOBAL Previous;
} BlockListLinks;

BlockList* InitBlockList(BlockList* list, DWORD elementSize);
HGLOBAL AddBlockListItem(BlockList* list);
int DeleteBlockListItem(BlockList* list, HGLOBAL element);
int MoveBlockListItemToFront(BlockList* list, HGLOBAL element);
int ClearBlockList(BlockList* list);
int BeginBlockListWalk(BlockList* list);
LPVOID NextBlockListItem(BlockList* list);
int EndBlockListWalk(BlockList* list);

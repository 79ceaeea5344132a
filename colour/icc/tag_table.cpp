#include "tag_table.h"

#include <cstdlib>

TagTable::TagTable() : count(0), entries(nullptr), requiredCount(0)
{
    for (int i = 0; i < kMaxRequiredTags; ++i) {
        requiredSignatures[i] = 0;
        requiredIndex[i] = 0;
    }
}

TagTable::~TagTable() { std::free(entries); }

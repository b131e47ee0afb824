// Word 0 of a handle: where addresses have 32 bits it is the address of the
// slot's record; wider ones do not fit, and it is the record's place in a
// 32-bit space of the table's own.
#include <gtest/gtest.h>

#include <cstdint>

#include "module/binding/slots.h"

using namespace zelgate;

TEST(SlotReference, IsTheRecordsAddressWhereAddressesHave32Bits) {
    const PortSlot *table = slotTable();
    for (int k = 0; k < kSlotCount; ++k) {
        const std::uint32_t expected =
            sizeof(void *) == sizeof(std::uint32_t)
                ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&table[k]))
                : kSlotTableReference + static_cast<std::uint32_t>(k * sizeof(PortSlot));
        EXPECT_EQ(slotReference(table[k]), expected) << k;
    }
}

// Form items for tests and samples: pivot placements, key records and
// animations of key blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/item.h"
#include "kernel/program.h"
#include "tests/support/bytes.h"

namespace orvane::test {

using FormBytes = std::vector<std::uint8_t>;

// A placement of kind 0 with no item under record `parent` (0xFF: the entity).
inline FormBytes pivot(std::uint8_t parent = 0xFF) {
    FormBytes r(16, 0);
    r[1] = parent;
    put16(r, 2, -1);
    return r;
}

struct Key {
    std::uint8_t index;
    std::int16_t x = 0, ax = 0, az = 0;
    std::uint8_t shift = 0xFF;
    std::uint8_t key_byte = 0;
    std::int16_t y = 0, ay = 0, z = 0;
};
inline FormBytes key(const Key& c) {
    FormBytes r(16, 0);
    r[0] = FormItem::T_KEY;
    r[1] = c.index;
    r[2] = c.key_byte;
    r[3] = c.shift;
    put16(r, 4, c.x);
    put16(r, 6, c.ax);
    put16(r, 8, c.y);
    put16(r, 10, c.ay);
    put16(r, 12, c.z);
    put16(r, 14, c.az);
    return r;
}

// A form of the records given.
inline FormBytes form(const std::vector<FormBytes>& recs, std::int32_t frames = 0) {
    FormBytes b(FormItem::kRecords, 0);
    b[0] = orvane::Item::FORM;
    put16(b, FormItem::record_count.off, static_cast<std::int32_t>(recs.size()));
    put16(b, FormItem::frame_count.off, frames);
    for (const FormBytes& r : recs) b.insert(b.end(), r.begin(), r.end());
    return b;
}

// A form of n pivots, the first under the entity and the others under it,
// for the put that builds the animated array.
inline FormBytes pivots(int n) {
    std::vector<FormBytes> recs;
    for (int i = 0; i < n; ++i) recs.push_back(pivot(i == 0 ? 0xFF : 0));
    return form(recs);
}

// An animation: one block of records per frame, each ended by a separator
// with its offsets, the last by the end record.
inline FormBytes animation(const std::vector<std::vector<FormBytes>>& blocks) {
    std::vector<FormBytes> recs;
    std::vector<int> marks;
    for (const auto& blk : blocks) {
        recs.insert(recs.end(), blk.begin(), blk.end());
        marks.push_back(static_cast<int>(recs.size()));
        FormBytes r(16, 0);
        r[0] = &blk == &blocks.back() ? FormItem::T_END : FormItem::T_SEPARATOR;
        recs.push_back(r);
    }
    for (std::size_t i = 0; i < marks.size(); ++i) {
        FormBytes& r = recs[static_cast<std::size_t>(marks[i])];
        put32(r, 4, ((i == 0 ? -1 : marks[i - 1]) - marks[i]) * 16);
        if (i + 1 < marks.size()) put32(r, 8, (marks[i + 1] - marks[i]) * 16);
    }
    return form(recs, static_cast<std::int32_t>(blocks.size()));
}

}  // namespace orvane::test

// The form target's starting corpus: forms that place the image, the cube
// and the pivot form, under one another and mirrored, with keys, a
// separator and an end record, a form that places itself, and a count that
// promises more records than the item holds.
#include "fuzz/form_game.h"
#include "fuzz/harness.h"

int main(int argc, char** argv) {
    using namespace orvane::fuzz;
    Seeds seeds(argc, argv);
    if (!seeds) return 2;
    const auto put = [&](std::uint8_t records, std::uint8_t puts, const orvane::test::Bytes& form) {
        orvane::test::Bytes b = {records, puts};
        b.insert(b.end(), form.begin(), form.end());
        seeds.put(b);
    };
    orvane::test::Bytes key = form_record(0x0A, 0, 0);
    key[3] = 1;  // the shift byte before the pose
    key[4] = 5;
    put(8, 15, form_item({form_record(0, 0xFF, -1), form_record(0, 0, 2, 10), form_record(1, 0xFF, 1, 20, 0, 5), key}));
    put(4, 3, form_item({form_record(1, 0xFF, 3, 10), form_record(1, 0xFF, 3, -10)}));
    put(20, 1, form_item({form_record(0, 0xFF, 1), form_record(5, 0, 0), form_record(0, 0xFF, 2)}));
    put(3, 1, form_item({form_record(0, 0xFF, 2), form_record(0x0B, 0, 0), form_record(0, 0xFF, 1)}));
    put(20, 1, form_item({form_record(0, 0xFF, -1, 1), form_record(0, 0xFF, 0, 1), form_record(0, 0xFF, 0, 1)}));
    put(5, 1, form_item({form_record(0, 0xFF, 1)}, 200));
    put(0, 15, form_item({form_record(0, 0xFF, 2)}));
    return 0;
}

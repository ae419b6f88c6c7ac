#pragma once
// HyperLogLog++: a distinct-count estimator in fixed memory. Small sets are
// kept sparse at a finer precision (25 bits) and counted by linear counting,
// which is near exact; past a quarter of the dense size the sketch turns into
// 2^p one-byte registers, estimated with Ertl's improved estimator (no bias
// tables needed). Standard error of the dense form: 1.04 / sqrt(2^p), 0.81%
// at the default precision 14.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/decode.hpp"

namespace korvu::records {

//! The hash the sketch feeds on: xxHash64, seed 0, over the value's length as
//! 8 little-endian bytes followed by its bytes.
std::uint64_t sketch_hash(std::string_view bytes);

class HyperLogLog {
public:
    static constexpr std::uint8_t kDefaultPrecision = 14;
    static constexpr std::uint8_t kSparsePrecision = 25;

    //! precision is held between 4 and 18.
    explicit HyperLogLog(std::uint8_t precision = kDefaultPrecision);

    void insert(std::string_view value) { insert_hash(sketch_hash(value)); }
    void insert_hash(std::uint64_t hash);
    //! Folds another sketch of the same precision into this one; a sketch of
    //! another precision is refused.
    Decoded<void> merge(const HyperLogLog& other);
    std::uint64_t estimate() const;

    std::uint8_t precision() const { return p_; }
    bool is_sparse() const { return sparse_mode_; }

    //! The sketch's own serialised state: "H", version 1, precision, mode
    //! (0 sparse, 1 dense), then the sparse entries (count as u64 LE, each a
    //! u32 LE) or the 2^p registers.
    void write(std::string& out) const;
    //! Reads what `write` wrote from the front of `in`, advancing it.
    static Decoded<HyperLogLog> read(std::string_view& in);

    friend bool operator==(const HyperLogLog&, const HyperLogLog&) = default;

private:
    void insert_sparse(std::uint32_t entry);
    void to_dense();
    void set_register(std::uint32_t index, std::uint8_t rank) {
        if (registers_[index] < rank) registers_[index] = rank;
    }

    std::uint8_t p_;
    bool sparse_mode_ = true;
    std::vector<std::uint32_t> sparse_;    //!< sorted; (index' << 6) | rank', one per index'
    std::vector<std::uint8_t> registers_;  //!< 2^p ranks once dense
};

}  // namespace korvu::records

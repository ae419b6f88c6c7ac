/*
 * Counts distinct values approximately by hashing each one and keeping, per group of hashes, the
 * longest run of leading zeros seen. A sketch starts as a sorted list of packed entries and
 * changes once, in `to_dense`, to an array of one-byte registers. Inserting and merging keep
 * maxima, so repeats and order do not alter the result. The estimate uses linear counting for the
 * list and a rank histogram for the registers. The serialised form keeps whichever state the
 * sketch is in.
 */
#include "app/records/hyperloglog.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

// Inlined: the hash runs once per observed value.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace korvu::records {

std::uint64_t sketch_hash(std::string_view bytes) {
    // The length goes first, as 8 little-endian bytes, so that values which
    // are prefixes of one another never share their hash input. Short values
    // are hashed from one stack buffer; longer ones stream.
    const std::uint64_t n = bytes.size();
    unsigned char length[8];
    // Shifting instead of copying the integer fixes the byte order on every host, so stored
    // sketches stay mergeable across machines.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>((n >> (8 * i)) & 0xFF);
    // 248 bytes of value plus the 8 of length fill the buffer exactly. Both branches feed the same
    // byte sequence, so the limit does not affect the hash.
    if (n <= 248) {
        unsigned char buf[256];
        std::memcpy(buf, length, 8);
        // An empty view may hold a null pointer, which must not be passed to `memcpy` even for
        // zero bytes.
        if (n) std::memcpy(buf + 8, bytes.data(), n);
        return XXH64(buf, 8 + n, 0);
    }
    XXH64_state_t state;
    XXH64_reset(&state, 0);
    XXH64_update(&state, length, 8);
    XXH64_update(&state, bytes.data(), n);
    return XXH64_digest(&state);
}

// The upper bound also keeps the precision below the 25 sparse bits, so the shift in `to_dense`
// stays positive.
HyperLogLog::HyperLogLog(std::uint8_t precision) : p_(std::clamp<std::uint8_t>(precision, 4, 18)) {}

void HyperLogLog::insert_hash(std::uint64_t hash) {
    if (sparse_mode_) {
        std::uint32_t index = static_cast<std::uint32_t>(hash >> (64 - kSparsePrecision));
        std::uint64_t rest = hash << kSparsePrecision;
        // The rank is the position of the first one bit among the 39 bits after the index. If all
        // are zero it is 40; counting zeros directly would include those shifted in and give 65.
        // Ranks up to 40 fit the 6 low bits of an entry.
        std::uint32_t rank = rest == 0 ? 64 - kSparsePrecision + 1 : static_cast<std::uint32_t>(std::countl_zero(rest)) + 1;
        insert_sparse((index << 6) | rank);
        // An entry takes four bytes and a register one, so at a quarter of the register count both
        // forms are the same size. At precision 14 the 4097th entry triggers the change.
        if (sparse_.size() > (std::size_t{1} << p_) / 4) to_dense();
        return;
    }
    std::uint32_t index = static_cast<std::uint32_t>(hash >> (64 - p_));
    std::uint64_t rest = hash << p_;
    std::uint8_t rank = rest == 0 ? static_cast<std::uint8_t>(64 - p_ + 1) : static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
    set_register(index, rank);
}

void HyperLogLog::insert_sparse(std::uint32_t entry) {
    std::uint32_t index = entry >> 6;
    // Ranks start at 1, so the index with rank 0 sorts just before any entry of that index, and
    // the search lands on it if it exists.
    auto it = std::lower_bound(sparse_.begin(), sparse_.end(), index << 6);
    if (it != sparse_.end() && (*it >> 6) == index) {
        if ((*it & 63) < (entry & 63)) *it = entry;
        return;
    }
    sparse_.insert(it, entry);
}

void HyperLogLog::to_dense() {
    registers_.assign(std::size_t{1} << p_, 0);
    // These bits belong to the index in sparse form but to the ranked part of the hash in dense
    // form, so the rank has to be worked out again.
    const int shift = kSparsePrecision - p_;
    for (std::uint32_t entry : sparse_) {
        std::uint32_t fine = entry >> 6, rank = entry & 63;
        std::uint32_t index = fine >> shift;
        std::uint32_t low = fine & ((1u << shift) - 1);
        // If the low bits hold a one, the first one bit is there and the stored rank is
        // irrelevant. At precision 14 the shift is 11, and low bits of 5 give 29 - 21 + 1 = 9. If
        // they are all zero, the run goes on into the stored rank: 11 + 3 = 14.
        std::uint8_t dense_rank = low != 0
            ? static_cast<std::uint8_t>(std::countl_zero(low) - (32 - shift) + 1)
            : static_cast<std::uint8_t>(shift + rank);
        set_register(index, dense_rank);
    }
    // The defaulted equality compares both vectors, so a dense sketch must not keep old entries.
    sparse_.clear();
    sparse_.shrink_to_fit();
    sparse_mode_ = false;
}

Decoded<void> HyperLogLog::merge(const HyperLogLog& other) {
    if (other.p_ != p_) return std::unexpected(std::string("cannot merge sketches of different precision"));
    if (other.sparse_mode_ && sparse_mode_) {
        for (auto e : other.sparse_) insert_sparse(e);
        // Checked once after the loop, so the list may pass the limit for a moment.
        if (sparse_.size() > (std::size_t{1} << p_) / 4) to_dense();
        return {};
    }
    if (sparse_mode_) to_dense();
    if (other.sparse_mode_) {
        // The other sketch is const, so its conversion to registers is done on a copy.
        HyperLogLog copy = other;
        copy.to_dense();
        for (std::size_t i = 0; i < registers_.size(); ++i) set_register(static_cast<std::uint32_t>(i), copy.registers_[i]);
    } else {
        for (std::size_t i = 0; i < registers_.size(); ++i) set_register(static_cast<std::uint32_t>(i), other.registers_[i]);
    }
    return {};
}

namespace {

double sigma(double x) {
    // The series diverges at 1, which is the case where every register is zero; `estimate` tests
    // for this infinity.
    if (x == 1.0) return std::numeric_limits<double>::infinity();
    double y = 1, z = x, previous;
    do {
        x *= x;
        previous = z;
        z += x * y;
        y += y;
    } while (z != previous);
    return z;
}

double tau(double x) {
    if (x == 0.0 || x == 1.0) return 0.0;
    double y = 1.0, z = 1 - x, previous;
    do {
        x = std::sqrt(x);
        previous = z;
        y *= 0.5;
        z -= (1 - x) * (1 - x) * y;
    } while (z != previous);
    return z / 3;
}

}  // namespace

std::uint64_t HyperLogLog::estimate() const {
    if (sparse_mode_) {
        const double m = static_cast<double>(std::uint64_t{1} << kSparsePrecision);
        const double empty = m - static_cast<double>(sparse_.size());
        // With 4096 entries this gives about 4096.25, rounded to 4096; the small excess accounts
        // for values that share an index. An empty list gives log(1), hence 0.
        return static_cast<std::uint64_t>(std::llround(m * std::log(m / empty)));
    }
    const int q = 64 - p_;
    // Ranks run from 0 to q + 1, so there are q + 2 slots. At precision 14 that is 52.
    std::vector<double> counts(static_cast<std::size_t>(q) + 2, 0.0);
    for (auto r : registers_) counts[r] += 1;
    const double m = static_cast<double>(registers_.size());
    double z = m * tau(1 - counts[static_cast<std::size_t>(q) + 1] / m);
    // Halving on each step weights the count of rank k by 2^-k without computing powers. With 16
    // registers all at rank 1, z becomes 8 and the result is 0.7213 * 256 / 8, rounded to 23.
    for (int k = q; k >= 1; --k) z = 0.5 * (z + counts[static_cast<std::size_t>(k)]);
    z += m * sigma(counts[0] / m);
    if (std::isinf(z)) return 0;
    const double alpha = 1.0 / (2.0 * std::log(2.0));
    return static_cast<std::uint64_t>(std::llround(alpha * m * m / z));
}

namespace {
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// On too little input it returns false and leaves both views as they were.
bool take(std::string_view& in, std::size_t n, std::string_view& bytes) {
    if (in.size() < n) return false;
    bytes = in.substr(0, n);
    in.remove_prefix(n);
    return true;
}
std::uint64_t le(std::string_view b) {
    std::uint64_t v = 0;
    // Goes from the last byte down, so it serves both widths. The unsigned cast stops bytes above
    // 127 from being sign-extended.
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
}
}  // namespace

void HyperLogLog::write(std::string& out) const {
    out += 'H';
    out += static_cast<char>(1);
    out += static_cast<char>(p_);
    out += static_cast<char>(sparse_mode_ ? 0 : 1);
    if (sparse_mode_) {
        put_u64(out, sparse_.size());
        for (auto e : sparse_) put_u32(out, e);
    } else {
        // No count is written, since the precision already gives the length.
        out.append(reinterpret_cast<const char*>(registers_.data()), registers_.size());
    }
}

Decoded<HyperLogLog> HyperLogLog::read(std::string_view& in) {
    std::string_view head;
    if (!take(in, 4, head) || head[0] != 'H' || head[1] != 1) return std::unexpected(std::string("not a cardinality sketch"));
    auto p = static_cast<std::uint8_t>(head[2]);
    // Refused instead of clamped, because a changed precision would misjudge the length of the
    // registers that follow.
    if (p < 4 || p > 18) return std::unexpected(std::string("cardinality sketch precision out of range"));
    HyperLogLog h(p);
    std::string_view body;
    if (head[3] == 0) {
        if (!take(in, 8, body)) return std::unexpected(std::string("cardinality sketch truncated"));
        std::uint64_t n = le(body);
        // The count is bounded first, so `n * 4` cannot overflow. The bound is the same limit at
        // which insertion leaves the sparse form.
        if (n > (std::uint64_t{1} << p) / 4 || in.size() < n * 4) return std::unexpected(std::string("cardinality sketch truncated"));
        std::uint32_t previous = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            take(in, 4, body);
            auto e = static_cast<std::uint32_t>(le(body));
            if ((e & 63) == 0 || (e & 63) > 64 - kSparsePrecision + 1 || (i && (e >> 6) <= (previous >> 6)))
                return std::unexpected(std::string("cardinality sketch corrupt"));
            h.sparse_.push_back(e);
            previous = e;
        }
        return h;
    }
    if (head[3] != 1) return std::unexpected(std::string("cardinality sketch corrupt"));
    if (!take(in, std::size_t{1} << p, body)) return std::unexpected(std::string("cardinality sketch truncated"));
    h.sparse_mode_ = false;
    h.registers_.assign(body.begin(), body.end());
    // `estimate` uses each register as an index into its histogram, so a larger rank would reach
    // past its end.
    for (auto r : h.registers_)
        if (r > 64 - p + 1) return std::unexpected(std::string("cardinality sketch corrupt"));
    return h;
}

}  // namespace korvu::records

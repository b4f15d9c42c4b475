#include "platform/audiometa/mp4_write.h"

#include <cstring>
#include <optional>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {

namespace {

std::unexpected<std::string> write_failed() {
  return std::unexpected(std::string(kMp4WriteFailedText));
}

void store_u32be(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v >> 24);
  s[at + 1] = static_cast<char>((v >> 16) & 0xFF);
  s[at + 2] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 3] = static_cast<char>(v & 0xFF);
}

void store_u64be(std::string& s, std::size_t at, std::uint64_t v) {
  store_u32be(s, at, static_cast<std::uint32_t>(v >> 32));
  store_u32be(s, at + 4, static_cast<std::uint32_t>(v));
}

// A box whose content is appended by the caller; finish() patches its size.
// Only for boxes below 4 GiB (everything the writer builds is bounded by
// kMaxMp4RewriteSpan).
std::size_t open_box(std::string& out, std::string_view type) {
  std::size_t at = out.size();
  bytes::append_u32be(out, 0);
  out.append(type);
  return at;
}

void close_box(std::string& out, std::size_t at) {
  store_u32be(out, at, static_cast<std::uint32_t>(out.size() - at));
}

void append_free(std::string& out, std::uint64_t size) {
  std::size_t at = open_box(out, "free");
  out.append(static_cast<std::size_t>(size - 8), '\0');
  close_box(out, at);
}

bool is_padding(const Mp4BoxHeader& h) { return h.type == "free" || h.type == "skip"; }

// The children of [begin, end) of an in-memory box tree, without limits
// beyond the bytes themselves.
std::vector<Mp4BoxHeader> children_of(const std::string& buf, std::uint64_t begin,
                                      std::uint64_t end, bool& ok) {
  std::vector<Mp4BoxHeader> out;
  Mp4MemorySource src(buf);
  std::uint64_t count = 0;
  std::uint64_t p = begin;
  while (p < end) {
    count = 0;  // the limit of a walk does not apply to this structural pass
    auto h = read_mp4_box_header(src, p, end, count);
    if (!h) {
      ok = false;
      return out;
    }
    out.push_back(*h);
    p = h->end;
  }
  return out;
}

const Mp4BoxHeader* first_of(const std::vector<Mp4BoxHeader>& boxes, std::string_view type) {
  for (const Mp4BoxHeader& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

std::string hdlr_box() {
  std::string out;
  std::size_t at = open_box(out, "hdlr");
  out.append(8, '\0');  // version, flags, pre-defined
  out.append("mdirappl");
  out.append(9, '\0');  // reserved, empty name
  close_box(out, at);
  return out;
}

std::string meta_box(std::string_view ilst_and_padding) {
  std::string out;
  std::size_t at = open_box(out, "meta");
  bytes::append_u32be(out, 0);
  out.append(hdlr_box());
  out.append(ilst_and_padding);
  close_box(out, at);
  return out;
}

// The sample tables of every track: moov/trak/mdia/minf/stbl. Clears `ok`
// on a box that does not fit its parent.
std::vector<Mp4BoxHeader> sample_tables(const std::string& moov, const Mp4BoxHeader& moov_box,
                                        bool& ok) {
  std::vector<Mp4BoxHeader> out;
  for (const Mp4BoxHeader& trak : children_of(moov, moov_box.content_start, moov_box.end, ok)) {
    if (trak.type != "trak") continue;
    for (const Mp4BoxHeader& mdia : children_of(moov, trak.content_start, trak.end, ok)) {
      if (mdia.type != "mdia") continue;
      for (const Mp4BoxHeader& minf : children_of(moov, mdia.content_start, mdia.end, ok)) {
        if (minf.type != "minf") continue;
        for (const Mp4BoxHeader& stbl : children_of(moov, minf.content_start, minf.end, ok))
          if (stbl.type == "stbl") out.push_back(stbl);
      }
    }
  }
  return out;
}

// Moves every stco/co64 entry at or past `from` by `delta`. False when a
// table is malformed or an entry would overflow its width.
bool shift_chunk_offsets(std::string& moov, const Mp4BoxHeader& moov_box, std::uint64_t from,
                         std::int64_t delta) {
  bool ok = true;
  for (const Mp4BoxHeader& stbl : sample_tables(moov, moov_box, ok)) {
    for (const Mp4BoxHeader& t : children_of(moov, stbl.content_start, stbl.end, ok)) {
      const bool wide = t.type == "co64";
      if (t.type != "stco" && !wide) continue;
      const std::uint64_t content = t.end - t.content_start;
      if (content < 8) return false;
      const std::uint64_t count = bytes::load_u32be(moov.data() + t.content_start + 4);
      const std::uint64_t width = wide ? 8 : 4;
      if (count > (content - 8) / width) return false;
      std::uint64_t at = t.content_start + 8;
      for (std::uint64_t i = 0; i < count; ++i, at += width) {
        std::uint64_t v = wide ? bytes::load_u64be(moov.data() + at) : bytes::load_u32be(moov.data() + at);
        if (v < from) continue;
        std::uint64_t moved = v + static_cast<std::uint64_t>(delta);
        if (delta > 0 && (moved < v || (!wide && moved > 0xFFFFFFFFu))) return false;
        if (delta < 0 && moved > v) return false;
        if (wide)
          store_u64be(moov, at, moved);
        else
          store_u32be(moov, at, static_cast<std::uint32_t>(moved));
      }
    }
  }
  return ok;
}

// True when the moov carries sample auxiliary offsets, which are absolute
// and which the writer does not move (or when its tables do not walk).
bool has_aux_offsets(const std::string& moov, const Mp4BoxHeader& moov_box) {
  bool ok = true;
  for (const Mp4BoxHeader& stbl : sample_tables(moov, moov_box, ok))
    if (first_of(children_of(moov, stbl.content_start, stbl.end, ok), "saio")) return true;
  return !ok;
}

// The region the new ilst may take in place: the ilst and the free/skip
// boxes right beside it in its parent.
std::pair<std::uint64_t, std::uint64_t> ilst_region(const Mp4Layout& layout) {
  const auto& sib = layout.ilst_siblings;
  std::size_t i = 0;
  while (i < sib.size() && sib[i].start != layout.ilst->start) ++i;
  if (i == sib.size()) return {layout.ilst->start, layout.ilst->end};
  std::size_t lo = i, hi = i;
  while (lo > 0 && is_padding(sib[lo - 1])) --lo;
  while (hi + 1 < sib.size() && is_padding(sib[hi + 1])) ++hi;
  return {sib[lo].start, sib[hi].end};
}

}  // namespace

void render_atom(const Mp4Atom& atom, std::string& out) {
  if (!atom.stored.empty()) {
    out.append(atom.stored);
    return;
  }
  std::size_t item = open_box(out, atom.identity.code);
  if (atom.identity.is_freeform()) {
    for (const auto& [type, text] : {std::pair<std::string_view, std::string_view>{
                                         "mean", atom.identity.mean},
                                     {"name", atom.identity.name}}) {
      std::size_t at = open_box(out, type);
      bytes::append_u32be(out, 0);
      out.append(text);
      close_box(out, at);
    }
  }
  for (const AtomValue& v : atom.values) {
    std::size_t at = open_box(out, "data");
    bytes::append_u32be(out, v.type_code & 0xFFFFFF);
    bytes::append_u32be(out, 0);
    out.append(v.payload);
    close_box(out, at);
  }
  close_box(out, item);
}

std::string render_ilst(const std::vector<Mp4Atom>& atoms) {
  std::string out;
  std::size_t at = open_box(out, "ilst");
  for (const Mp4Atom& a : atoms) render_atom(a, out);
  close_box(out, at);
  return out;
}

Result<Mp4SpanEdit> plan_mp4_ilst_write(Mp4Source& src, const Mp4Layout& layout,
                                        std::string_view new_ilst) {
  if (!layout.moov || new_ilst.size() > MAX_ILST_BYTES) return write_failed();

  // In place: the ilst region keeps its length.
  if (layout.ilst) {
    auto [start, end] = ilst_region(layout);
    const std::uint64_t avail = end - start;
    const std::uint64_t need = new_ilst.size();
    if (avail <= kMaxMp4RewriteSpan && (avail == need || (avail > need && avail - need >= 8))) {
      Mp4SpanEdit edit{start, avail, std::string(new_ilst)};
      if (avail > need) append_free(edit.bytes, avail - need);
      return edit;
    }
  }

  const Mp4BoxHeader& moov_box = *layout.moov;
  if (moov_box.size() > kMaxMp4RewriteSpan) return write_failed();
  // The rebuilt moov must be the one that holds the ilst.
  if (layout.ilst && (layout.ilst_path.empty() || layout.ilst_path.front().start != moov_box.start))
    return write_failed();
  std::string moov(static_cast<std::size_t>(moov_box.size()), '\0');
  if (auto r = src.read_at(moov_box.start, moov.data(), moov.size()); !r)
    return std::unexpected(std::move(r.error()));
  // From here on positions are relative to the moov.
  const std::uint64_t base = moov_box.start;
  Mp4BoxHeader rel = moov_box;
  rel.start = 0;
  rel.content_start -= base;
  rel.end -= base;

  std::string ilst_and_padding(new_ilst);
  append_free(ilst_and_padding, kMp4Padding);

  std::uint64_t cut_start = 0, cut_end = 0;  // relative
  std::string replacement;
  std::vector<Mp4BoxHeader> ancestors;  // relative
  if (layout.ilst) {
    auto [start, end] = ilst_region(layout);
    cut_start = start - base;
    cut_end = end - base;
    replacement = std::move(ilst_and_padding);
    for (Mp4BoxHeader h : layout.ilst_path) {
      h.start -= base;
      h.content_start -= base;
      h.end -= base;
      ancestors.push_back(h);
    }
  } else {
    bool ok = true;
    ancestors.push_back(rel);
    auto kids = children_of(moov, rel.content_start, rel.end, ok);
    const Mp4BoxHeader* udta = first_of(kids, "udta");
    if (!ok) return write_failed();
    if (!udta) {
      std::string body = meta_box(ilst_and_padding);
      std::size_t at = open_box(replacement, "udta");
      replacement.append(body);
      close_box(replacement, at);
      cut_start = cut_end = rel.end;
    } else {
      ancestors.push_back(*udta);
      auto udta_kids = children_of(moov, udta->content_start, udta->end, ok);
      const Mp4BoxHeader* meta = first_of(udta_kids, "meta");
      if (!ok) return write_failed();
      if (!meta) {
        replacement = meta_box(ilst_and_padding);
        cut_start = cut_end = udta->end;
      } else {
        // Only an iTunes-style meta (versioned, "mdir" handler) takes an ilst.
        if (meta->end - meta->content_start < 4 || bytes::load_u32be(moov.data() + meta->content_start) != 0)
          return write_failed();
        auto meta_kids = children_of(moov, meta->content_start + 4, meta->end, ok);
        const Mp4BoxHeader* hdlr = first_of(meta_kids, "hdlr");
        if (!ok || first_of(meta_kids, "keys") ||
            (hdlr && (hdlr->end - hdlr->content_start < 12 ||
                      moov.compare(hdlr->content_start + 8, 4, "mdir") != 0)))
          return write_failed();
        ancestors.push_back(*meta);
        replacement = std::move(ilst_and_padding);
        cut_start = cut_end = meta->end;
      }
    }
  }

  const std::uint64_t old_span = cut_end - cut_start;
  const std::int64_t delta =
      static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(old_span);
  if (moov.size() - old_span + replacement.size() > kMaxMp4RewriteSpan) return write_failed();
  std::string rebuilt;
  rebuilt.reserve(moov.size() - old_span + replacement.size());
  rebuilt.append(moov, 0, static_cast<std::size_t>(cut_start));
  rebuilt.append(replacement);
  rebuilt.append(moov, static_cast<std::size_t>(cut_end), std::string::npos);

  // Every ancestor header lies before the cut, so its position holds.
  for (const Mp4BoxHeader& a : ancestors) {
    if (a.size_field == 0) continue;  // runs to its parent's end, which moves with it
    const std::uint64_t grown = a.size() + static_cast<std::uint64_t>(delta);
    if (a.size_field == 1) {
      store_u64be(rebuilt, a.start + 8, grown);
    } else {
      if (grown > 0xFFFFFFFFu) return write_failed();
      store_u32be(rebuilt, a.start, static_cast<std::uint32_t>(grown));
    }
  }
  Mp4BoxHeader rebuilt_box = rel;
  rebuilt_box.end = rebuilt.size();

  // Media behind the moov moves by delta.
  const bool media_moves = delta != 0 && moov_box.end < layout.length;
  if (media_moves) {
    for (const Mp4BoxHeader& top : layout.top_level)
      if (top.type == "moof" || top.type == "mfra") return write_failed();
    if (has_aux_offsets(rebuilt, rebuilt_box)) return write_failed();
    if (!shift_chunk_offsets(rebuilt, rebuilt_box, moov_box.end, delta)) return write_failed();
  }

  // The rebuilt moov must walk cleanly and hold the new ilst where it was put.
  Mp4MemorySource check(rebuilt);
  auto walked = scan_mp4(check, rebuilt.size());
  if (!walked || walked->read_only || !walked->ilst ||
      walked->ilst->size() != new_ilst.size() ||
      rebuilt.compare(static_cast<std::size_t>(walked->ilst->start), new_ilst.size(), new_ilst) !=
          0)
    return write_failed();

  return Mp4SpanEdit{moov_box.start, moov_box.size(), std::move(rebuilt)};
}

}  // namespace olnar::audiometa

-- A Wireshark dissector (Lua, Wireshark 4.0 and later) for the HwEpoch attribute log over TCP.
--
-- It decodes the byte format of docs/attribute-log.md: the version in front of a direction's first
-- frame, each frame's code, entity (alias and id, in any of its forms), attribute id with the name
-- the type registry gives it, header values, every body value with its type (string pieces with
-- their offset and total, names of the name table resolved), and transaction markers.
-- Frames that span TCP segments are reassembled. A frame that breaks the format is shown as an
-- expert error, and the rest of that direction as undecoded bytes (a reader cannot find the next
-- frame after damage); a frame cut off by the end of the capture shows as an expert error on the
-- frame before it when the capture is read in two passes (tshark -2, or Wireshark's packet list).
--
-- The port is a preference (default 7421, the attribute log's port); "Decode As" offers the
-- protocol for any other TCP port.
--
-- The table of types, attribute names and enumerators below is generated at build time from the
-- type registry (`hwepoch types --json`, tools/wireshark/GenerateTypeTable.cmake). Loaded as it is
-- in the source tree, the dissector knows no names and shows ids alone.
--
-- Install: copy the built hwepoch.lua (build/<preset>/tools/wireshark/hwepoch.lua, or
-- <prefix>/share/hwepoch/wireshark/hwepoch.lua) to ~/.local/lib/wireshark/plugins/, or load it
-- once with `tshark -X lua_script:hwepoch.lua`.

local registry = { types = {}, enums = {}, values = {} } -- @HWEPOCH_TYPE_TABLE@

local VERSION = 4
local MAX_MESSAGE = 32768
local DEFAULT_PORT = 7421
local CREATE_ENTITY = "1.0"
local CREATE_ATTR = 136
local SYNC_MODE_ATTR = 135
local ID_LIST_ATTR = 144
local MEMBER_ADD_WORD = 151

local proto = Proto("hwepoch", "HwEpoch attribute log")

local frame_codes = {
  [1] = "record",
  [2] = "record (bool value)",
  [3] = "record (member add)",
  [4] = "record (header values carried)",
  [5] = "transaction open",
  [6] = "transaction abort",
  [7] = "transaction close",
  [8] = "transaction marker (type and count carried)",
  [9] = "refresh request",
}
local entity_forms = {
  [0] = "alias",
  [1] = "the frame before's",
  [2] = "both words",
  [3] = "first word, second as the last definition's",
  [4] = "the last definition's + 2",
  [5] = "both words, no alias",
}
local transaction_types = { [0] = "open", [1] = "abort", [2] = "close" }

local f = {
  offset = ProtoField.uint64("hwepoch.offset", "Stream offset"),
  version = ProtoField.uint8("hwepoch.version", "Format version"),
  code = ProtoField.uint8("hwepoch.code", "Frame code", base.DEC, frame_codes),
  entity_form = ProtoField.uint8("hwepoch.entity_form", "Entity form", base.DEC, entity_forms),
  length = ProtoField.uint32("hwepoch.length", "Body length"),
  kind = ProtoField.string("hwepoch.kind", "Record kind"),
  alias = ProtoField.uint32("hwepoch.alias", "Entity alias"),
  alias_defined = ProtoField.bool("hwepoch.alias_defined", "Alias defined here"),
  entity = ProtoField.string("hwepoch.entity", "Entity"),
  entity_type = ProtoField.string("hwepoch.entity_type", "Entity type"),
  attribute = ProtoField.int32("hwepoch.attribute", "Attribute"),
  attribute_name = ProtoField.string("hwepoch.attribute_name", "Attribute name"),
  first_flag = ProtoField.uint8("hwepoch.first_flag", "First flag"),
  first_word = ProtoField.uint32("hwepoch.first_word", "First word"),
  second_word = ProtoField.uint32("hwepoch.second_word", "Second word"),
  last_flag = ProtoField.uint8("hwepoch.last_flag", "Last flag"),
  transaction = ProtoField.uint8("hwepoch.transaction", "Transaction", base.DEC, transaction_types),
  count = ProtoField.uint32("hwepoch.count", "Count"),
  value = ProtoField.string("hwepoch.value", "Value"),
  value_type = ProtoField.string("hwepoch.value.type", "Value type"),
  value_int = ProtoField.int32("hwepoch.value.int", "int"),
  value_unsigned = ProtoField.uint32("hwepoch.value.unsigned", "unsigned"),
  value_bool = ProtoField.bool("hwepoch.value.bool", "bool"),
  value_string = ProtoField.string("hwepoch.value.string", "String8"),
  value_entity = ProtoField.string("hwepoch.value.entity", "EntityId"),
  value_type_name = ProtoField.string("hwepoch.value.type_name", "TypeId"),
  value_section = ProtoField.uint8("hwepoch.value.section", "Payload section"),
  value_u16 = ProtoField.uint16("hwepoch.value.u16", "u16"),
  value_enum = ProtoField.string("hwepoch.value.enumerator", "Enumerator"),
  piece_total = ProtoField.uint32("hwepoch.piece.total", "Value length"),
  piece_offset = ProtoField.uint32("hwepoch.piece.offset", "Piece offset"),
  piece_length = ProtoField.uint32("hwepoch.piece.length", "Piece length"),
  piece_bytes = ProtoField.string("hwepoch.piece.bytes", "Piece"),
  undecoded = ProtoField.bytes("hwepoch.undecoded", "Undecoded bytes"),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
proto.fields = field_list

local ex = {
  malformed = ProtoExpert.new("hwepoch.malformed", "Malformed attribute-log frame",
                              expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("hwepoch.truncated", "Attribute-log frame cut off by the end of the capture",
                              expert.group.MALFORMED, expert.severity.ERROR),
  after_damage = ProtoExpert.new("hwepoch.after_damage", "Bytes after a malformed frame",
                                 expert.group.MALFORMED, expert.severity.WARN),
  unknown_enum = ProtoExpert.new("hwepoch.unknown_enumerator", "Enumeration number not known",
                                 expert.group.UNDECODED, expert.severity.NOTE),
}
proto.experts = { ex.malformed, ex.truncated, ex.after_damage, ex.unknown_enum }

proto.prefs.port = Pref.uint("TCP port", DEFAULT_PORT, "The TCP port of the attribute log")

-- --- Per-direction state ---------------------------------------------------------------------
--
-- Entity aliases hold for one direction of one connection from its first byte, so the first pass
-- (packets in order) keeps a state per direction and stores what each frame resolved; later
-- passes read what was stored.

local directions = {} -- key -> { offset, aliases, types, broken, pending }
local frames = {}     -- frame key -> what the first pass resolved
local last_packet, call_index = nil, 0

function proto.init()
  directions, frames = {}, {}
  last_packet, call_index = nil, 0
end

-- A direction is named by its addresses and ports (fields such as tcp.stream are not filled in a
-- first pass that builds no tree). A connection that reuses the four of an earlier one continues
-- its state.
local function direction_key(pinfo)
  return tostring(pinfo.src) .. ":" .. tostring(pinfo.src_port) .. ">" .. tostring(pinfo.dst) ..
         ":" .. tostring(pinfo.dst_port)
end

local function direction(key)
  local d = directions[key]
  if not d then
    d = { offset = 0, aliases = {}, next_alias = 0, types = {}, names = {} }
    directions[key] = d
  end
  return d
end

-- --- Reading numbers --------------------------------------------------------------------------

-- A varint at `pos`: 7 bits a byte, most significant group first, the high bit on every byte but
-- the last; at most 5 bytes and 32 bits. Answers value, next position; or nil, "more" when the
-- bytes end inside it; or nil, "overlong".
local function varint(tvb, pos, limit)
  local v = 0
  for i = 0, 4 do
    if pos + i >= limit then return nil, "more" end
    local b = tvb(pos + i, 1):uint()
    if v > 33554431 then return nil, "overlong" end
    v = v * 128 + (b % 128)
    if b < 128 then return v, pos + i + 1 end
  end
  return nil, "overlong"
end

local function unzigzag(v)
  if v % 2 == 0 then return v / 2 end
  return -(v + 1) / 2
end

local MAX_ALIASES = 65536
local WORD = 4294967296
local MAX_NAMES = 1024
local MAX_NAME_LENGTH = 64

-- The lead byte of a value: its tag (high four bits) and its number, inline (0 to 14) or in the
-- varint after it (15). Answers tag, number, next position; or tag, nil when the number is cut.
local function lead(tvb, pos, stop)
  local b = tvb(pos, 1):uint()
  local tag, n = math.floor(b / 16), b % 16
  if n < 15 then return tag, n, pos + 1 end
  local v, nxt = varint(tvb, pos + 1, stop)
  if v == nil then return tag, nil end
  return tag, v, nxt
end

-- --- Names from the type registry -------------------------------------------------------------

local function attribute_of(type_name, id)
  local t = type_name and registry.types[type_name]
  while t do
    local a = t.attrs[id < 0 and -id or id]
    if a then return a end
    t = t.base and registry.types[t.base]
  end
  return nil
end

local function enumerator(type_name, number)
  local e = registry.enums[type_name]
  return e and e[number]
end

-- --- The frame header -------------------------------------------------------------------------

-- Parses the header of the frame at `pos`, with `d` the state the frames before left. Answers a
-- header table; or nil, "more"; or nil, a text saying what is wrong.
local function parse_header(tvb, pos, limit, d)
  local h = { at = pos }
  if pos >= limit then return nil, "more" end
  local p = pos
  if not d.version_read then
    h.version_at = p
    h.version = tvb(p, 1):uint()
    if h.version ~= VERSION then
      return nil, string.format("format version %d (this reader knows %d)", h.version, VERSION)
    end
    p = p + 1
    if p >= limit then return nil, "more" end
  end
  h.lead_at = p
  local leadbyte = tvb(p, 1):uint()
  h.code = leadbyte % 16
  h.form = math.floor(leadbyte / 16) % 8
  h.same_attr = leadbyte >= 128
  if h.code < 1 or h.code > 9 then return nil, "an unknown frame kind" end
  p = p + 1
  local why = nil
  local function number()
    local v
    v, why = varint(tvb, p, limit)
    if v == nil then return nil end
    h.last_number_at = p
    p = why
    return v
  end
  local function broken()
    if why == "more" then return nil, "more" end
    return nil, "an overlong number in the frame header"
  end
  h.length_at = p
  h.length = 0
  if h.code <= 4 then
    h.length = number()
    if not h.length then return broken() end
    if h.length > MAX_MESSAGE then return nil, "a record above the message size" end
  end
  h.entity_at = p
  if h.form == 0 then
    h.alias = number()
    if not h.alias then return broken() end
    h.entity = d.aliases[h.alias]
    if not h.entity then return nil, "an entity alias that was not defined" end
  elseif h.form == 1 then
    if not d.prev_entity then return nil, "the entity of a frame before the first" end
    h.entity = d.prev_entity
  elseif h.form == 2 or h.form == 5 then
    local w0 = number()
    if not w0 then return broken() end
    local w1 = number()
    if not w1 then return broken() end
    h.entity = string.format("%d.%d", w0, w1)
    h.w0, h.w1 = w0, w1
    h.defines = h.form == 2
  elseif h.form == 3 or h.form == 4 then
    if not d.base_w0 then return nil, "an entity relative to no alias definition" end
    local w0
    if h.form == 3 then
      w0 = number()
      if not w0 then return broken() end
    else
      w0 = (d.base_w0 + 2) % WORD
    end
    h.w0, h.w1 = w0, d.base_w1
    h.entity = string.format("%d.%d", h.w0, h.w1)
    h.defines = true
  else
    return nil, "an unknown entity form"
  end
  if h.defines then h.alias = d.next_alias end
  h.entity_end = p
  if h.same_attr then
    if d.prev_attr == nil then return nil, "the attribute of a frame before the first" end
    h.attr = d.prev_attr
    h.attr_at, h.attr_end = h.lead_at, h.lead_at + 1
  else
    local attr = number()
    if not attr then return broken() end
    h.attr = unzigzag(attr)
    h.attr_at = h.last_number_at
    h.attr_end = p
  end
  h.first_flag, h.first_word, h.second_word, h.last_flag = 1, 0, 0, 0
  if h.code == 2 then
    h.first_flag, h.first_word = 0, 1
  elseif h.code == 3 then
    h.second_word = MEMBER_ADD_WORD
  elseif h.code == 4 then
    if p >= limit then return nil, "more" end
    h.words_at = p
    h.first_flag = tvb(p, 1):uint()
    p = p + 1
    h.first_word = number()
    if not h.first_word then return broken() end
    h.second_word = number()
    if not h.second_word then return broken() end
    if p >= limit then return nil, "more" end
    h.last_flag = tvb(p, 1):uint()
    p = p + 1
  elseif h.code >= 5 then
    h.first_flag = 0
    if h.code >= 5 and h.code <= 7 then
      h.transaction, h.count = h.code - 5, 0
    elseif h.code == 8 then
      if p >= limit then return nil, "more" end
      h.marker_at = p
      h.transaction = tvb(p, 1):uint()
      p = p + 1
      h.count = number()
      if not h.count then return broken() end
      if h.transaction > 2 then return nil, "an unknown transaction type" end
    end
  end
  h.header_end = p
  h.size = p - pos + h.length
  if h.size > MAX_MESSAGE then return nil, "a record above the message size" end
  return h
end

local function record_kind(h)
  if h.transaction then
    local t = transaction_types[h.transaction]
    return t and ("transaction " .. t) or "transaction"
  end
  if h.code == 9 then return "refresh" end
  if h.entity == CREATE_ENTITY and h.attr == CREATE_ATTR then return "create" end
  if h.attr == SYNC_MODE_ATTR then return "sync mode" end
  if h.attr == ID_LIST_ATTR or h.attr == -ID_LIST_ATTR then return "id list" end
  if h.attr < 0 then return "delete" end
  if h.second_word == MEMBER_ADD_WORD then return "member add" end
  if h.first_flag == 0 and h.first_word == 1 then return "bool value" end
  return "value"
end

-- --- Record bodies ----------------------------------------------------------------------------

local value_names = {
  [0x02] = "int", [0x03] = "unsigned", [0x04] = "bool", [0x05] = "string", [0x06] = "entity",
  [0x07] = "type", [0x08] = "section", [0x09] = "piece", [0x0a] = "u16", [0x0b] = "piece",
  [0x0c] = "string",
}

-- Reads every value of the body [pos, stop); `base_w0`, `base_w1` are the last alias definition
-- before the frame (nil when there is none), for the entity ids relative to it, and the first
-- `name_count` entries of `names` the direction's name table before it. Answers the list of
-- values; or the values before the damage, and a text with the position of the damage.
local function parse_values(tvb, pos, stop, base_w0, base_w1, names, name_count)
  local values = {}
  local expected = {
    [0x02] = "a 32-bit number expected", [0x03] = "a 32-bit number expected",
    [0x04] = "a bool expected", [0x05] = "a string expected", [0x06] = "an entity id expected",
    [0x07] = "a type id expected", [0x08] = "a section expected",
    [0x09] = "a string piece expected", [0x0a] = "a 16-bit number expected",
    [0x0b] = "a string piece expected", [0x0c] = "a string expected",
  }
  while pos < stop do
    local at = pos
    local tag, n, p = lead(tvb, pos, stop)
    local name = value_names[tag]
    if not name then
      return values, string.format("an unknown value tag 0x%02x", tvb(pos, 1):uint()), at
    end
    local v = { tag = tag, type = name, at = at }
    local function number()
      local x, nxt = varint(tvb, p, stop)
      if x == nil then return nil end
      p = nxt
      return x
    end
    local bad = nil
    if n == nil then
      bad = expected[tag]
    elseif tag == 0x02 or tag == 0x03 then
      v.number = tag == 0x02 and unzigzag(n) or n
    elseif tag == 0x0c then
      if n >= name_count then
        bad = "a name that was not sent before"
      else
        v.text = names[n + 1]
        v.text_len = #v.text
        v.name_index = n
      end
    elseif tag == 0x04 or tag == 0x08 then
      v.number = n
      if tag == 0x04 and n > 1 then bad = "a bool of value 0 or 1 expected" end
    elseif tag == 0x0a then
      if n ~= 0 or p + 2 > stop then
        bad = expected[tag]
      else
        v.number = tvb(p, 2):uint()
        p = p + 2
      end
    elseif tag == 0x05 or tag == 0x07 or tag == 0x0b then
      if p + n > stop then
        bad = tag == 0x05 and "a string longer than its record" or
              tag == 0x07 and "a type name longer than its record" or
              "a string piece longer than its record"
      else
        v.text_at, v.text_len = p, n
        v.text = n > 0 and tvb(p, n):raw() or ""
        if tag == 0x0b then v.total, v.offset = n, 0 end
        p = p + n
      end
    elseif tag == 0x06 then
      if n == 2 then
        local w0 = number()
        local w1 = w0 and number()
        if w1 == nil then
          bad = expected[tag]
        else
          v.text = string.format("%d.%d", w0, w1)
        end
      elseif n == 3 or n == 4 then
        if not base_w0 then
          bad = "an entity id relative to no alias definition"
        else
          local w0 = n == 4 and (base_w0 + 2) % WORD or number()
          if w0 == nil then
            bad = expected[tag]
          else
            v.text = string.format("%d.%d", w0, base_w1)
          end
        end
      else
        bad = "an unknown entity id form"
      end
    elseif tag == 0x09 then
      local total = n == 0 and number()
      local offset = total and number()
      local len = offset and number()
      if not len then
        bad = expected[tag]
      elseif p + len > stop then
        bad = "a string piece longer than its record"
      elseif offset + len > total then
        bad = "a string piece beyond its value's length"
      else
        v.total, v.offset, v.text_at, v.text_len = total, offset, p, len
        v.text = len > 0 and tvb(p, len):raw() or ""
        p = p + len
      end
    end
    if bad then return values, bad, at end
    v.size = p - at
    values[#values + 1] = v
    pos = p
  end
  return values
end

-- What the record tells of entity types: a create record the type of its entity, a member add the
-- member type of the owner's collection.
local function learn_types(d, kind, h, values)
  if kind == "create" then
    local type_name
    for i, v in ipairs(values) do
      if v.type == "type" and not type_name then type_name = v.text end
      if v.type == "section" and v.number == 4 and values[i + 1] and values[i + 1].type == "entity" then
        d.types[values[i + 1].text] = type_name
      end
    end
  elseif kind == "member add" and #values > 0 and values[#values].type == "entity" then
    local a = attribute_of(d.types[h.entity], h.attr)
    if a and a.type and registry.types[a.type] then d.types[values[#values].text] = a.type end
  end
end

-- The enumeration that the `index`-th number of a record of this attribute belongs to, or nil: a
-- scalar's one number; in a value-keyed map's record the key's fields, then the mode.
local function enum_of(attr_info, index)
  if not attr_info then return nil end
  local t = attr_info.type
  if attr_info.key then
    local fields = registry.values[attr_info.key]
    if not fields then return nil end
    t = fields[index] or (index == #fields + 1 and attr_info.type) or nil
  elseif index ~= 1 then
    return nil
  end
  return t and registry.enums[t] and t or nil
end

local function label(v)
  local function quoted(s)
    if #s > 60 then s = s:sub(1, 60) .. "..." end
    return "'" .. s:gsub("[^%g ]", function(c) return string.format("\\x%02x", c:byte()) end) .. "'"
  end
  if v.type == "int" or v.type == "unsigned" or v.type == "u16" or v.type == "section" then
    return string.format("%s %d", v.type, v.number)
  elseif v.type == "bool" then
    return "bool " .. (v.number == 1 and "true" or "false")
  elseif v.type == "piece" then
    return string.format("piece %d+%d/%d %s", v.offset, v.text_len, v.total, quoted(v.text))
  elseif v.type == "string" then
    return "string " .. quoted(v.text)
  end
  return v.type .. " " .. v.text
end

local function add_values(tree, tvb, pinfo, values, attr_info)
  local numbers = 0
  for _, v in ipairs(values) do
    local range = tvb(v.at, v.size)
    local item = tree:add(f.value, range, label(v))
    item:add(f.value_type, range, v.type)
    if v.type == "int" or v.type == "unsigned" then
      numbers = numbers + 1
      item:add(v.type == "int" and f.value_int or f.value_unsigned, range, v.number)
      local enum = enum_of(attr_info, numbers)
      if enum then
        local name = enumerator(enum, v.number)
        if name then
          item:add(f.value_enum, range, name)
          item:append_text(" (" .. name .. ")")
        else
          item:add_proto_expert_info(ex.unknown_enum,
                                     string.format("%s has no enumerator %d", enum, v.number))
        end
      end
    elseif v.type == "bool" then
      item:add(f.value_bool, range, v.number == 1)
    elseif v.type == "section" then
      item:add(f.value_section, range, v.number)
    elseif v.type == "u16" then
      item:add(f.value_u16, range, v.number)
    elseif v.type == "string" then
      item:add(f.value_string, v.text_at and v.text_len > 0 and tvb(v.text_at, v.text_len) or range,
               v.text)
    elseif v.type == "entity" then
      item:add(f.value_entity, range, v.text)
    elseif v.type == "type" then
      item:add(f.value_type_name, range, v.text)
    elseif v.type == "piece" then
      item:add(f.piece_total, range, v.total)
      item:add(f.piece_offset, range, v.offset)
      item:add(f.piece_length, range, v.text_len)
      item:add(f.piece_bytes, v.text_len > 0 and tvb(v.text_at, v.text_len) or range, v.text)
    end
  end
end

-- --- One frame --------------------------------------------------------------------------------

-- Shows the frame whose header is `h` (its bytes are all present). Answers false when it is
-- malformed (the expert info is added).
local function dissect_frame(tvb, pinfo, tree, h, d, first_pass, stored)
  local item = tree:add(proto, tvb(h.at, h.size))
  local body_at = h.header_end
  local body_end = body_at + h.length
  local info
  if first_pass then
    info = { offset = d.offset, entity = h.entity, owner_type = d.types[h.entity],
             base_w0 = d.base_w0, base_w1 = d.base_w1, name_count = #d.names }
  else
    info = stored
  end
  item:add(f.offset, tvb(h.at, h.size), UInt64(info.offset))
  if h.version_at then item:add(f.version, tvb(h.version_at, 1)) end
  item:add(f.code, tvb(h.lead_at, 1), h.code)
  item:add(f.entity_form, tvb(h.lead_at, 1), h.form)
  if h.code <= 4 then
    item:add(f.length, tvb(h.length_at, h.entity_at - h.length_at), h.length)
  end
  local entity_range = h.entity_end > h.entity_at and tvb(h.entity_at, h.entity_end - h.entity_at) or
                       tvb(h.lead_at, 1)
  local entity_item = item:add(f.entity, entity_range, h.entity)
  if h.alias then
    entity_item:add(f.alias, entity_range, h.alias)
    entity_item:add(f.alias_defined, entity_range, h.defines)
  end
  if info.owner_type then entity_item:add(f.entity_type, entity_range, info.owner_type) end
  local attr_range = tvb(h.attr_at, h.attr_end - h.attr_at)
  local attr_item = item:add(f.attribute, attr_range, h.attr)
  local attr_info = attribute_of(info.owner_type, h.attr)
  if attr_info then
    attr_item:append_text(" (" .. attr_info.name .. ")")
    item:add(f.attribute_name, attr_range, attr_info.name)
  end
  local bad, bad_at
  local values = {}
  if h.code <= 4 then
    values, bad, bad_at = parse_values(tvb, body_at, body_end, info.base_w0, info.base_w1,
                                       d.names, info.name_count)
  end
  local kind = record_kind(h)
  item:add(f.kind, tvb(h.lead_at, 1), kind)
  if h.code <= 4 then
    local words = h.words_at and tvb(h.words_at, h.header_end - h.words_at) or tvb(h.lead_at, 1)
    item:add(f.first_flag, words, h.first_flag)
    item:add(f.first_word, words, h.first_word)
    item:add(f.second_word, words, h.second_word)
    item:add(f.last_flag, words, h.last_flag)
  elseif h.transaction then
    local marker = h.marker_at and tvb(h.marker_at, h.header_end - h.marker_at) or tvb(h.lead_at, 1)
    item:add(f.transaction, marker, h.transaction)
    item:add(f.count, marker, h.count)
  end
  add_values(item, tvb, pinfo, values, attr_info)
  local summary = kind .. " " .. h.entity .. " " .. tostring(h.attr)
  if attr_info then summary = summary .. " " .. attr_info.name end
  item:append_text(", " .. summary)
  pinfo.cols.info:append(" [" .. summary .. "]")
  if bad then
    item:add_proto_expert_info(ex.malformed, string.format(
      "damaged record at byte offset %d: %s", info.offset + (bad_at - h.at), bad))
    return false, info
  end
  if not first_pass and d.pending and d.pending.offset == info.offset + h.size then
    -- The first pass found the next frame started and never completed: the capture ends in it.
    -- (Its bytes are not handed to the dissector again, so the frame before it carries the news.)
    item:add_proto_expert_info(ex.truncated, string.format(
      "truncated record at byte offset %d: the capture ends inside it", d.pending.offset))
  end
  if first_pass then
    -- The frame is sound: what it defines holds from here on, and the types it tells.
    d.version_read = true
    if h.defines then
      d.aliases[h.alias] = h.entity
      d.next_alias = (d.next_alias + 1) % MAX_ALIASES
      d.base_w0, d.base_w1 = h.w0, h.w1
    end
    d.prev_entity, d.prev_attr = h.entity, h.attr
    -- A member add's first value, a name written whole, enters the name table (which only grows:
    -- a later pass reads the entries that were there before the frame).
    local first = values[1]
    if h.code == 3 and first and first.tag == 0x05 and first.text_len <= MAX_NAME_LENGTH and
       #d.names < MAX_NAMES then
      d.names[#d.names + 1] = first.text
    end
    learn_types(d, kind, h, values)
    d.offset = d.offset + h.size
  end
  return true, info
end

-- --- The dissector ----------------------------------------------------------------------------

function proto.dissector(tvb, pinfo, tree)
  local len = tvb:len()
  if len == 0 then return 0 end
  pinfo.cols.protocol = "HWEPOCH"
  if pinfo.number ~= last_packet then
    last_packet, call_index = pinfo.number, 0
  end
  call_index = call_index + 1
  local first_pass = not pinfo.visited
  local key = direction_key(pinfo)
  local d = direction(key)
  local pos = 0
  while pos < len do
    local frame_key = pinfo.number .. ":" .. call_index .. ":" .. pos
    local stored = frames[frame_key]
    if not first_pass and stored == nil then
      -- Nothing was decoded here in the first pass: the start of a frame that the first pass left
      -- to reassembly.
      pinfo.desegment_offset = pos
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      return len
    end
    if first_pass and d.broken then
      frames[frame_key] = { after_damage = true }
      stored = frames[frame_key]
    end
    if stored and stored.after_damage then
      local item = tree:add(proto, tvb(pos, len - pos))
      item:add(f.undecoded, tvb(pos, len - pos))
      item:add_proto_expert_info(ex.after_damage, "after a damaged record: not decoded")
      return len
    end
    -- The state as it stood before this frame: the first pass's, or what it stored.
    local view = d
    if not first_pass then view = stored.state end
    local h, why = parse_header(tvb, pos, len, view)
    if h == nil and why == "more" or (h and pos + h.size > len) then
      -- The frame goes on in later segments.
      if first_pass then d.pending = { key = frame_key, offset = d.offset } end
      pinfo.desegment_offset = pos
      pinfo.desegment_len = h and (pos + h.size - len) or DESEGMENT_ONE_MORE_SEGMENT
      return len
    end
    if first_pass then
      d.pending = nil
      local state = { aliases = {}, next_alias = d.next_alias, base_w0 = d.base_w0,
                      base_w1 = d.base_w1, prev_entity = d.prev_entity, prev_attr = d.prev_attr,
                      version_read = d.version_read }
      for k, v in pairs(d.aliases) do state.aliases[k] = v end
      stored = { state = state }
      frames[frame_key] = stored
    end
    if h == nil then
      local offset = first_pass and d.offset or stored.offset
      local item = tree:add(proto, tvb(pos, len - pos))
      item:add(f.offset, tvb(pos, len - pos), UInt64(offset))
      item:add(f.undecoded, tvb(pos, len - pos))
      item:add_proto_expert_info(ex.malformed,
                                 string.format("damaged record at byte offset %d: %s", offset, why))
      if first_pass then
        stored.offset = offset
        d.broken = { key = frame_key }
      end
      return len
    end
    local ok, info = dissect_frame(tvb, pinfo, tree, h, d, first_pass, stored)
    if first_pass then
      for k, v in pairs(info) do stored[k] = v end
      if not ok then d.broken = { key = frame_key } end
    end
    if not ok then
      if pos + h.size < len then
        local item = tree:add(proto, tvb(pos + h.size, len - pos - h.size))
        item:add(f.undecoded, tvb(pos + h.size, len - pos - h.size))
        item:add_proto_expert_info(ex.after_damage, "after a damaged record: not decoded")
      end
      return len
    end
    pos = pos + h.size
  end
  return len
end

local tcp_port = DissectorTable.get("tcp.port")
local registered_port = proto.prefs.port
tcp_port:add(registered_port, proto)
tcp_port:add_for_decode_as(proto)

function proto.prefs_changed()
  if proto.prefs.port ~= registered_port then
    if registered_port ~= 0 then tcp_port:remove(registered_port, proto) end
    registered_port = proto.prefs.port
    if registered_port ~= 0 then tcp_port:add(registered_port, proto) end
  end
end

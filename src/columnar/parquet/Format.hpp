/*
 * Names the integers under which Parquet metadata stores types, encodings, page kinds and logical
 * type fields. The enumerations are unscoped, so their values compare directly with the integers
 * read from the file. A file can hold a number outside these sets, so code that switches on one
 * needs a default case. Renumbering an entry would misread existing files.
 */
#ifndef COLUMNAR_PARQUET_FORMAT_HPP_
#define COLUMNAR_PARQUET_FORMAT_HPP_

// Numbers of the Parquet file format's enumerations and struct fields.

#include <cstdint>

namespace columnar::parquet::format {

enum PhysicalType : int32_t {
  BOOLEAN = 0,
  INT32 = 1,
  INT64 = 2,
  INT96 = 3,
  FLOAT = 4,
  DOUBLE = 5,
  BYTE_ARRAY = 6,
  FIXED_LEN_BYTE_ARRAY = 7
};

enum Repetition : int32_t { REQUIRED = 0, OPTIONAL = 1, REPEATED = 2 };

enum ConvertedType : int32_t {
  CT_UTF8 = 0,
  CT_MAP = 1,
  CT_MAP_KEY_VALUE = 2,
  CT_LIST = 3,
  CT_ENUM = 4,
  CT_DECIMAL = 5,
  CT_DATE = 6,
  CT_TIME_MILLIS = 7,
  CT_TIME_MICROS = 8,
  CT_TIMESTAMP_MILLIS = 9,
  CT_TIMESTAMP_MICROS = 10,
  // leaf_type indexes a table by the distance from this value, so the eight integer entries must
  // stay consecutive.
  CT_UINT_8 = 11,
  CT_UINT_16 = 12,
  CT_UINT_32 = 13,
  CT_UINT_64 = 14,
  CT_INT_8 = 15,
  CT_INT_16 = 16,
  CT_INT_32 = 17,
  CT_INT_64 = 18,
  CT_JSON = 19,
  CT_BSON = 20,
  CT_INTERVAL = 21
};

// Field ids of the LogicalType union.
enum LogicalTypeField : int16_t {
  LT_STRING = 1,
  LT_MAP = 2,
  LT_LIST = 3,
  LT_ENUM = 4,
  LT_DECIMAL = 5,
  LT_DATE = 6,
  LT_TIME = 7,
  LT_TIMESTAMP = 8,
  LT_INTEGER = 10,
  LT_UNKNOWN = 11,
  LT_JSON = 12,
  LT_BSON = 13,
  LT_UUID = 14,
  LT_FLOAT16 = 15
};

enum Encoding : int32_t {
  PLAIN = 0,
  // decode_values treats this and RLE_DICTIONARY alike.
  PLAIN_DICTIONARY = 2,
  RLE = 3,
  BIT_PACKED = 4,
  DELTA_BINARY_PACKED = 5,
  DELTA_LENGTH_BYTE_ARRAY = 6,
  DELTA_BYTE_ARRAY = 7,
  RLE_DICTIONARY = 8,
  BYTE_STREAM_SPLIT = 9
};

enum PageType : int32_t {
  DATA_PAGE = 0,
  INDEX_PAGE = 1,
  DICTIONARY_PAGE = 2,
  DATA_PAGE_V2 = 3
};

}  // namespace columnar::parquet::format

#endif  // COLUMNAR_PARQUET_FORMAT_HPP_

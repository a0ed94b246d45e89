// Typed values in a QFStruct and the process-wide serializer registry.
//
// QFDataStruct is a QFStruct with typed accessors. It knows no record type
// itself: a registry maps a type's run-time type name (typeid(T).name(),
// for the built-in scalars as well as for records) to a QFSerdes that turns
// a value of that type into a text and back. The sixteen built-in scalar
// serializers are registered before any record serializer, so a record type
// can never take over a scalar's key, and the first registration of a name
// stays.
//
// Locking: the registry mutex is held only for the lookup or insertion,
// never while a serializer runs, so record serializers may use QFDataStruct
// for nested records. A QFDataStruct instance itself is not guarded.
#ifndef QFBASIC_QFDATASTRUCT_H
#define QFBASIC_QFDATASTRUCT_H

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "qfbasic/QFStruct.h"

namespace qfbasic {

// Turns one value of a known type into a text and back. Stateless: one
// instance serves any number of threads.
class QFSerdes {
 public:
  virtual ~QFSerdes() {}
  // Reads text into the object *value points to.
  virtual void deserialize(const std::string& text, void* value) = 0;
  // Writes the object *value points to into text, replacing its content.
  virtual void serialize(const void* value, std::string& text) = 0;
};

template <typename T>
class QFBuiltinSerdes;

struct QFSerdeser {
  // Scalar name under which a QFDataStruct carries one whole object.
  static inline const std::string THE_DEFAULT_INSTANCE_NAME = "TheDefaultInstanceName";
};

class QFDataStruct : public QFStruct {
 public:
  typedef std::map<std::string, QFSerdes*> Registry;

  QFDataStruct() { init(); }

  // Registers the built-in scalar serializers when the registry is empty.
  static void init();
  // Registers serdes (not owned; it must outlive every use) under typeName
  // unless that name is already registered.
  static void plugin(const std::string& typeName, QFSerdes& serdes);
  // Whether a serializer is registered under typeName.
  static bool isRegistered(const std::string& typeName);
  // The serializer registered under typeName, or null. An entry, once
  // made, never changes, so a reader of many values of one type may look
  // it up once.
  static QFSerdes* serdesOf(const std::string& typeName) { return lookup(typeName); }
  // Reads text into value as the registry's serializer of T does, T being
  // one of the sixteen built-in scalar types, without the lookup: the
  // built-in serializers are entered first and keep their names.
  template <typename T>
  static void readBuiltinScalar(const std::string& text, T& value) {
    QFBuiltinSerdes<T>().deserialize(text, &value);
  }

  // Untyped access; every call returns false when typeName has no
  // serializer and then leaves the struct unchanged.
  bool setScalar(const std::string& name, const std::string& typeName, const void* value);
  bool getScalar(const std::string& name, const std::string& typeName, void* value) const;
  bool addVectorElement(const std::string& name, const std::string& typeName, const void* value);
  bool addSetElement(const std::string& name, const std::string& typeName, const void* value);
  bool addMapElement(const std::string& name, const std::string& keyTypeName, const void* key,
                     const std::string& valueTypeName, const void* value);
  static bool deserialize(const std::string& text, const std::string& typeName, void* value);

  // Whole struct to and from text in `format` (struct text).
  static std::string serialize(const QFDataStruct& data);
  static QFDataStruct deserialize(const std::string& text);

  // Typed access: T's key is typeid(T).name().
  template <typename T>
  bool setScalar(const std::string& name, const T& value) {
    return setScalar(name, typeid(T).name(), &value);
  }
  bool setScalar(const std::string& name, const char* value) {
    return setScalar(name, std::string(value ? value : ""));
  }
  // False, value untouched, when the struct has no scalar of that name.
  template <typename T>
  bool getScalar(const std::string& name, T& value) const {
    if (!containsScalar(name)) return false;
    return getScalar(name, typeid(T).name(), &value);
  }
  // Appends every element of the vector read as a T; false at the first
  // element that cannot be read (elements read before it stay in out).
  template <typename T>
  bool getVector(const std::string& name, std::vector<T>& out) const {
    if (!containsVector(name)) return false;
    for (const std::string& element : theVector(name)) {
      T fresh;
      if (!deserialize(element, typeid(T).name(), &fresh)) return false;
      out.push_back(fresh);
    }
    return true;
  }

  static OutputFileFormat format;  // 0: struct text; nothing changes it

 private:
  static Registry& typeNameToSerdesMap();
  static std::recursive_mutex& mutex();
  static QFSerdes* lookup(const std::string& typeName);
};

// Ordered map of the pairs of table up to (not including) the first pair
// whose key is endKey; the first pair of a repeated key stays.
template <typename K, typename V>
std::map<K, V> convertToMapUsingConstKey(const std::pair<const K, const V>* table, const K& endKey) {
  std::map<K, V> result;
  if (table == nullptr) return result;
  for (const std::pair<const K, const V>* entry = table; !(entry->first == endKey); ++entry)
    result.insert(std::make_pair(entry->first, entry->second));
  return result;
}

template <typename K, typename V>
std::map<K, V> convertToMapUsingConstKey(const std::pair<const K, const V>* table) {
  static const K nullKey = K();
  return convertToMapUsingConstKey(table, nullKey);
}

// Ordered map from each pair's second member to its first, up to (not
// including) the first pair whose second member is endValue.
template <typename V, typename K>
std::map<K, V> reverseConvertToMap(const std::pair<const V, const K>* table, const K& endValue) {
  std::map<K, V> result;
  if (table == nullptr) return result;
  for (const std::pair<const V, const K>* entry = table; !(entry->second == endValue); ++entry)
    result.insert(std::make_pair(entry->second, entry->first));
  return result;
}

// The built-in scalar serializers: texts of toString and the parse
// functions (QFStringUtil.h).
template <typename T>
class QFBuiltinSerdes : public QFSerdes {
 public:
  void deserialize(const std::string& text, void* value) override;
  void serialize(const void* value, std::string& text) override;
};

typedef QFBuiltinSerdes<std::string> QFSerdesForString;
typedef QFBuiltinSerdes<struct tm> QFSerdesForStdTime;
typedef QFBuiltinSerdes<bool> QFSerdesForBool;
typedef QFBuiltinSerdes<char> QFSerdesForChar;
typedef QFBuiltinSerdes<unsigned char> QFSerdesForUnsignedChar;
typedef QFBuiltinSerdes<short> QFSerdesForShort;
typedef QFBuiltinSerdes<unsigned short> QFSerdesForUnsignedShort;
typedef QFBuiltinSerdes<int> QFSerdesForInt;
typedef QFBuiltinSerdes<unsigned int> QFSerdesForUnsignedInt;
typedef QFBuiltinSerdes<long> QFSerdesForLong;
typedef QFBuiltinSerdes<unsigned long> QFSerdesForUnsignedLong;
typedef QFBuiltinSerdes<long long> QFSerdesForLongLong;
typedef QFBuiltinSerdes<unsigned long long> QFSerdesForUnsignedLongLong;
typedef QFBuiltinSerdes<long double> QFSerdesForLongDouble;
typedef QFBuiltinSerdes<double> QFSerdesForDouble;
typedef QFBuiltinSerdes<float> QFSerdesForFloat;

// Defined once, in the library (QFDataStruct.cpp).
extern template class QFBuiltinSerdes<std::string>;
extern template class QFBuiltinSerdes<struct tm>;
extern template class QFBuiltinSerdes<bool>;
extern template class QFBuiltinSerdes<char>;
extern template class QFBuiltinSerdes<unsigned char>;
extern template class QFBuiltinSerdes<short>;
extern template class QFBuiltinSerdes<unsigned short>;
extern template class QFBuiltinSerdes<int>;
extern template class QFBuiltinSerdes<unsigned int>;
extern template class QFBuiltinSerdes<long>;
extern template class QFBuiltinSerdes<unsigned long>;
extern template class QFBuiltinSerdes<long long>;
extern template class QFBuiltinSerdes<unsigned long long>;
extern template class QFBuiltinSerdes<long double>;
extern template class QFBuiltinSerdes<double>;
extern template class QFBuiltinSerdes<float>;

}  // namespace qfbasic

#endif  // QFBASIC_QFDATASTRUCT_H

// QFDataStruct: typed access to a QFStruct through the serializer registry,
// and the sixteen built-in scalar serializers.
#include "qfbasic/QFDataStruct.h"

#include "qfbasic/QFStringUtil.h"

namespace qfbasic {

// Moves typed values in and out of a QFStruct as text, using serializers found by type name in one
// process-wide registry. The scalar, vector, set and map methods get a serializer from lookup,
// convert the value and touch the struct's tables; their bool result says whether a serializer was
// found. lookup does not fill the registry, so init or plugin must have run before the built-in
// types are known. The format set here is shared by all objects and steers both whole-struct
// serialize and deserialize, so text has to be read under the format it was written in.
OutputFileFormat QFDataStruct::format = QF_FORMAT_STRUCT_TEXT;

namespace {

// Floating values use the six-digit default precision.
const unsigned int kDefaultPrecision = 0xFFFFFFFFu;

// The general form serves bool, the character and integer types and struct tm. Its specializations
// must stay ahead of QFBuiltinSerdes::serialize, which selects among them by T.
template <typename T>
std::string writeScalar(const T& value) {
  return toString(value);
}
template <>
std::string writeScalar<std::string>(const std::string& value) {
  return value;
}
template <>
std::string writeScalar<float>(const float& value) {
  return toString(value, kDefaultPrecision);
}
template <>
std::string writeScalar<double>(const double& value) {
  return toString(value, kDefaultPrecision);
}
template <>
std::string writeScalar<long double>(const long double& value) {
  return toString(value, kDefaultPrecision);
}

// The second parameter is a non-const reference, which binds to no converted type, so a built-in
// type without its own overload fails to compile instead of being parsed as a neighbouring type.
void readScalar(const std::string& text, std::string& value) { value = text; }
void readScalar(const std::string& text, struct tm& value) { value = parseStdTime(text); }
void readScalar(const std::string& text, bool& value) { value = parseBool(text); }
void readScalar(const std::string& text, char& value) { value = parseChar(text); }
void readScalar(const std::string& text, unsigned char& value) { value = parseUnsignedChar(text); }
void readScalar(const std::string& text, short& value) { value = parseShort(text); }
void readScalar(const std::string& text, unsigned short& value) { value = parseUnsignedShort(text); }
void readScalar(const std::string& text, int& value) { value = parseInt(text); }
void readScalar(const std::string& text, unsigned int& value) { value = parseUnsignedInt(text); }
void readScalar(const std::string& text, long& value) { value = parseLong(text); }
void readScalar(const std::string& text, unsigned long& value) { value = parseUnsignedLong(text); }
void readScalar(const std::string& text, long long& value) { value = parseLongLong(text); }
void readScalar(const std::string& text, unsigned long long& value) { value = parseUnsignedLongLong(text); }
void readScalar(const std::string& text, long double& value) { value = parseLongDouble(text); }
void readScalar(const std::string& text, double& value) { value = parseDouble(text); }
void readScalar(const std::string& text, float& value) { value = parseFloat(text); }

// The function-local static gives one serializer per T, so the pointer stored in the registry
// stays usable after this call returns.
template <typename T>
void registerBuiltin(QFDataStruct::Registry& registry) {
  static QFBuiltinSerdes<T> instance;  // lives until process exit
  registry.insert(std::make_pair(std::string(typeid(T).name()), &instance));
}

}  // namespace

// A null value is ignored without a report. Otherwise value must really point to a T, since the
// cast is unchecked.
template <typename T>
void QFBuiltinSerdes<T>::deserialize(const std::string& text, void* value) {
  if (value != nullptr) readScalar(text, *static_cast<T*>(value));
}

// On a null value text is left as it was; the callers below pass a fresh string, so they store an
// empty text in that case.
template <typename T>
void QFBuiltinSerdes<T>::serialize(const void* value, std::string& text) {
  if (value != nullptr) text = writeScalar(*static_cast<const T*>(value));
}

template class QFBuiltinSerdes<std::string>;
template class QFBuiltinSerdes<struct tm>;
template class QFBuiltinSerdes<bool>;
template class QFBuiltinSerdes<char>;
template class QFBuiltinSerdes<unsigned char>;
template class QFBuiltinSerdes<short>;
template class QFBuiltinSerdes<unsigned short>;
template class QFBuiltinSerdes<int>;
template class QFBuiltinSerdes<unsigned int>;
template class QFBuiltinSerdes<long>;
template class QFBuiltinSerdes<unsigned long>;
template class QFBuiltinSerdes<long long>;
template class QFBuiltinSerdes<unsigned long long>;
template class QFBuiltinSerdes<long double>;
template class QFBuiltinSerdes<double>;
template class QFBuiltinSerdes<float>;

QFDataStruct::Registry& QFDataStruct::typeNameToSerdesMap() {
  static Registry* registry = new Registry();  // never destroyed: serializers may run at exit
  return *registry;
}

// Recursive, so a thread that already holds it can enter lookup, init or plugin again without
// blocking itself.
std::recursive_mutex& QFDataStruct::mutex() {
  static std::recursive_mutex* registryMutex = new std::recursive_mutex();
  return *registryMutex;
}

void QFDataStruct::init() {
  std::lock_guard<std::recursive_mutex> guard(mutex());
  Registry& registry = typeNameToSerdesMap();
  // Repeated calls end here. The test is for emptiness, so an entry added before the built-ins
  // would keep them out; plugin therefore calls init first.
  if (!registry.empty()) return;
  // Keys are the compiler's own type names so that registration and the
  // typed lookups always agree (std::string included).
  registerBuiltin<std::string>(registry);
  registerBuiltin<struct tm>(registry);
  registerBuiltin<bool>(registry);
  registerBuiltin<char>(registry);
  registerBuiltin<unsigned char>(registry);
  registerBuiltin<short>(registry);
  registerBuiltin<unsigned short>(registry);
  registerBuiltin<int>(registry);
  registerBuiltin<unsigned int>(registry);
  registerBuiltin<long>(registry);
  registerBuiltin<unsigned long>(registry);
  registerBuiltin<long long>(registry);
  registerBuiltin<unsigned long long>(registry);
  registerBuiltin<long double>(registry);
  registerBuiltin<double>(registry);
  registerBuiltin<float>(registry);
}

// insert does not replace, so the first serializer for a name wins and a plugin under a built-in
// name has no effect. The registry keeps the address of serdes, which must outlive its use.
// typeName has to match the string later passed to lookup; under GCC typeid(int).name() is i, not
// int.
void QFDataStruct::plugin(const std::string& typeName, QFSerdes& serdes) {
  init();
  std::lock_guard<std::recursive_mutex> guard(mutex());
  typeNameToSerdesMap().insert(std::make_pair(typeName, &serdes));
}

bool QFDataStruct::isRegistered(const std::string& typeName) { return lookup(typeName) != nullptr; }

// The lock covers just the search; callers use the returned pointer after it is released.
QFSerdes* QFDataStruct::lookup(const std::string& typeName) {
  std::lock_guard<std::recursive_mutex> guard(mutex());
  const Registry& registry = typeNameToSerdesMap();
  auto found = registry.find(typeName);
  return found == registry.end() ? nullptr : found->second;
}

// An unknown type returns false before anything is stored; otherwise an earlier scalar of that
// name is replaced.
bool QFDataStruct::setScalar(const std::string& name, const std::string& typeName, const void* value) {
  QFSerdes* serdes = lookup(typeName);
  if (serdes == nullptr) return false;
  std::string text;
  serdes->serialize(value, text);
  scalars[name] = std::move(text);
  return true;
}

// True does not mean that the scalar exists: for an absent name theScalar yields a shared empty
// string, and that is what gets deserialized into value.
bool QFDataStruct::getScalar(const std::string& name, const std::string& typeName, void* value) const {
  QFSerdes* serdes = lookup(typeName);
  if (serdes == nullptr) return false;
  serdes->deserialize(theScalar(name), value);
  return true;
}

// The vector is created on first use, and equal values are kept in call order.
bool QFDataStruct::addVectorElement(const std::string& name, const std::string& typeName, const void* value) {
  QFSerdes* serdes = lookup(typeName);
  if (serdes == nullptr) return false;
  std::string text;
  serdes->serialize(value, text);
  vectors[name].push_back(std::move(text));
  return true;
}

// Elements are compared by their text, so two values that serialize alike become one element, and
// the second call still returns true.
bool QFDataStruct::addSetElement(const std::string& name, const std::string& typeName, const void* value) {
  QFSerdes* serdes = lookup(typeName);
  if (serdes == nullptr) return false;
  std::string text;
  serdes->serialize(value, text);
  sets[name].insert(std::move(text));
  return true;
}

bool QFDataStruct::addMapElement(const std::string& name, const std::string& keyTypeName, const void* key,
                                 const std::string& valueTypeName, const void* value) {
  // Both serializers are looked up before anything is stored, so one unknown type leaves the map
  // as it was.
  QFSerdes* keySerdes = lookup(keyTypeName);
  QFSerdes* valueSerdes = lookup(valueTypeName);
  if (keySerdes == nullptr || valueSerdes == nullptr) return false;
  std::string keyText;
  std::string valueText;
  keySerdes->serialize(key, keyText);
  valueSerdes->serialize(value, valueText);
  // Keys are matched as text, and a repeated key takes the newer value.
  maps[name][keyText] = std::move(valueText);
  return true;
}

bool QFDataStruct::deserialize(const std::string& text, const std::string& typeName, void* value) {
  QFSerdes* serdes = lookup(typeName);
  if (serdes == nullptr) return false;
  serdes->deserialize(text, value);
  return true;
}

std::string QFDataStruct::serialize(const QFDataStruct& data) { return QFStruct::serialize(data, format); }

QFDataStruct QFDataStruct::deserialize(const std::string& text) {
  QFDataStruct result;
  // The reader returns a plain QFStruct, so just the base part of the result is assigned.
  static_cast<QFStruct&>(result) = QFStruct::deserialize(text, format);  // moved, not copied
  return result;
}

}  // namespace qfbasic

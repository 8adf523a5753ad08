/*
 * Checks the JSON layer from three sides: parsing text into objects and arrays, reading typed
 * values out of them, and writing numbers back as compact bytes. Readers come in a strict form
 * that throws, an optional form that returns nothing for a missing or null key but throws on a
 * wrong type, and a lenient form that returns nothing in both cases. Failures are observed by
 * running a reader inside decodingError(), which turns the thrown error into a value whose code
 * and path can be compared. The two parameterized suites take their rows from tables and share the
 * key v, so a new case is usually just a new row.
 */
#include "foundation/Json.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace velliper;

namespace {

// The decoding error `body` throws, or nothing when it throws none.
std::optional<JsonDecodingError> decodingError(const std::function<void()>& body)
{
    // Only JsonDecodingError is caught. Another exception type passes through to the test
    // framework and fails the test there, instead of being mistaken for the expected rejection.
    try {
        body();
    } catch (const JsonDecodingError& error) {
        // The error is copied into the result, so callers can inspect it after the exception
        // object itself is gone.
        return error;
    }
    return std::nullopt;
}

// Throws the decoding error of parseObject() when the text is broken, so tests with a typo in
// their JSON fail at this call.
QJsonObject object(const char* json)
{
    return json::parseObject(QByteArray(json));
}

// Compares representations, not values: unlike ==, it tells 0.0 from -0.0, and it allows no
// tolerance for a last digit lost in printing.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(JsonParse, RejectsBrokenTextAndTheWrongTopLevel)
{
    // The list mixes text that is not JSON (empty, cut off, a member without a value, text after
    // the closing brace) with valid JSON whose top level is not an object. Both kinds must give
    // the same error code.
    const char* notObjects[] = {"", "{", "{\"a\":}", "[1]", "\"text\"", "42", "{} trailing"};
    for (const char* text : notObjects) {
        SCOPED_TRACE(text);
        const auto error = decodingError([&] { json::parseObject(text); });
        // ASSERT, not EXPECT: the lines below dereference the optional, so the test has to stop
        // here when nothing was thrown.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), JsonDecodingError::DataCorrupted);
        EXPECT_EQ(error->domain(), QStringLiteral("NSCocoaErrorDomain"));
    }
    // The mirror case: an object is refused where an array is wanted.
    EXPECT_TRUE(decodingError([] { json::parseArray("{}"); }));
    EXPECT_EQ(json::parseArray("[1,\"a\"]").size(), 2);
    EXPECT_EQ(json::parseObject("{\"名字\":\"值\"}").value(QStringLiteral("名字")).toString(),
              QStringLiteral("值"));
}

// ---- required values ------------------------------------------------------------------------

namespace {

// One row of the table: the reader to run on the parsed object and the outcome it must have. The
// value that was read is not part of the row, only whether the read throws and with which code.
struct RequiredCase
{
    const char* name;
    const char* json; // the object holding "v"
    std::function<void(const QJsonObject&)> read;
    std::optional<int> errorCode; // nothing: the read succeeds
};

// Carries no state of its own; it ties the TEST_P body to the table through their common suite
// name.
class RequiredValues : public ::testing::TestWithParam<RequiredCase>
{
};

// Shared by both parameterized suites. Having static storage, it can be used in the captureless
// reader lambdas below.
const QString v = QStringLiteral("v");

// These readers drop the returned value, since the table only cares about errors. The values
// themselves are compared in JsonRequired.ReturnsTheValues.
auto readString = [](const QJsonObject& o) { json::requireString(o, v); };
auto readInt = [](const QJsonObject& o) { json::requireInt64(o, v); };
auto readDouble = [](const QJsonObject& o) { json::requireDouble(o, v); };
auto readBool = [](const QJsonObject& o) { json::requireBool(o, v); };
auto readObject = [](const QJsonObject& o) { json::requireObject(o, v); };
auto readArray = [](const QJsonObject& o) { json::requireArray(o, v); };

constexpr int corrupt = JsonDecodingError::DataCorrupted;
constexpr int missing = JsonDecodingError::ValueNotFound;

} // namespace

// Runs one row. A row without an error code must read quietly; otherwise both the code and the
// reported key must match.
TEST_P(RequiredValues, CheckPresenceAndType)
{
    const RequiredCase& c = GetParam();
    // Parsing happens inside the guarded body as well, so malformed JSON in a row would also
    // surface as a decoding error here.
    const auto error = decodingError([&] { c.read(object(c.json)); });
    if (!c.errorCode) {
        // The streamed code is evaluated only when the check fails, which is exactly when error
        // holds a value to dereference.
        EXPECT_FALSE(error) << error->code();
        return;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), *c.errorCode);
    // The error names the key that failed.
    EXPECT_EQ(error->path(), v);
    // The same key must also be found in the userInfo map, so the two ways of reporting the path
    // have to stay in step.
    EXPECT_EQ(error->userInfo.value(QStringLiteral("codingPath")).toString(), v);
}

// The rows fix the boundary between the two codes: an absent key and an explicit null both count
// as not found, while a present value of another type is corrupt. Nothing is converted between
// types, so "3" is no integer, 0 is no bool and true is no number; the one widening allowed is an
// integer such as 2 read as a double. An empty string or container is a valid value. The last
// argument turns the row name into the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, RequiredValues,
    ::testing::Values(RequiredCase {"String", R"({"v":"x"})", readString, {}},
                      RequiredCase {"EmptyString", R"({"v":""})", readString, {}},
                      RequiredCase {"StringMissing", R"({"w":"x"})", readString, missing},
                      RequiredCase {"StringNull", R"({"v":null})", readString, missing},
                      RequiredCase {"StringGivenNumber", R"({"v":1})", readString, corrupt},
                      RequiredCase {"StringGivenArray", R"({"v":["x"]})", readString, corrupt},
                      RequiredCase {"Int", R"({"v":3})", readInt, {}},
                      RequiredCase {"IntGivenString", R"({"v":"3"})", readInt, corrupt},
                      RequiredCase {"IntGivenBool", R"({"v":true})", readInt, corrupt},
                      RequiredCase {"IntNull", R"({"v":null})", readInt, missing},
                      RequiredCase {"Double", R"({"v":0.5})", readDouble, {}},
                      RequiredCase {"DoubleGivenInteger", R"({"v":2})", readDouble, {}},
                      RequiredCase {"DoubleGivenString", R"({"v":"0.5"})", readDouble, corrupt},
                      RequiredCase {"DoubleMissing", R"({})", readDouble, missing},
                      RequiredCase {"Bool", R"({"v":false})", readBool, {}},
                      RequiredCase {"BoolGivenNumber", R"({"v":0})", readBool, corrupt},
                      RequiredCase {"BoolGivenString", R"({"v":"true"})", readBool, corrupt},
                      RequiredCase {"Object", R"({"v":{}})", readObject, {}},
                      RequiredCase {"ObjectGivenArray", R"({"v":[]})", readObject, corrupt},
                      RequiredCase {"ObjectNull", R"({"v":null})", readObject, missing},
                      RequiredCase {"Array", R"({"v":[]})", readArray, {}},
                      RequiredCase {"ArrayGivenObject", R"({"v":{}})", readArray, corrupt},
                      RequiredCase {"ArrayMissing", R"({})", readArray, missing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonRequired, ReturnsTheValues)
{
    // 0.25 has an exact binary form, which is why the double can be compared with plain equality
    // below.
    const QJsonObject o = object(R"({"s":"文字","i":-12,"d":0.25,"b":true,"o":{"k":1},"a":[1,2]})");
    EXPECT_EQ(json::requireString(o, QStringLiteral("s")), QStringLiteral("文字"));
    EXPECT_EQ(json::requireInt64(o, QStringLiteral("i")), -12);
    EXPECT_EQ(json::requireDouble(o, QStringLiteral("d")), 0.25);
    EXPECT_TRUE(json::requireBool(o, QStringLiteral("b")));
    EXPECT_EQ(json::requireObject(o, QStringLiteral("o")).value(QStringLiteral("k")).toInt(), 1);
    EXPECT_EQ(json::requireArray(o, QStringLiteral("a")).size(), 2);
}

// ---- integers -------------------------------------------------------------------------------

namespace {

// The json member is only the value's text, not a whole document; the test wraps it in an object.
// That lets a row hold any notation, including a quoted string or an array.
struct IntegerCase
{
    const char* json;
    std::optional<qint64> value; // nothing: rejected as corrupt
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter.
// The suite has no name generator, so the printed text is what identifies a failing row.
void PrintTo(const IntegerCase& c, std::ostream* out)
{
    *out << c.json;
}

class Integers : public ::testing::TestWithParam<IntegerCase>
{
};

} // namespace

// Puts each row through the strict, optional and lenient integer readers, which must agree on what
// counts as an integer and differ only in how they report a refusal.
TEST_P(Integers, AreWholeAndInRange)
{
    const IntegerCase& c = GetParam();
    // For the row 42 this parses {"v":42}. The temporary byte array lives until the end of the
    // full expression, so the pointer stays valid during the parse.
    const QJsonObject o = object((QByteArray("{\"v\":") + c.json + "}").constData());
    // Tests whether a value is expected, not whether it is nonzero: the rows "0" and "-0" expect 0
    // and take this branch.
    if (c.value) {
        EXPECT_EQ(json::requireInt64(o, v), *c.value);
        EXPECT_EQ(json::optionalInt64(o, v), c.value);
        EXPECT_EQ(json::int64IfPresent(o, v), c.value);
    } else {
        const auto error = decodingError([&] { json::requireInt64(o, v); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), JsonDecodingError::DataCorrupted);
        EXPECT_TRUE(decodingError([&] { json::optionalInt64(o, v); }));
        // The lenient reader does not throw for the text the other two reject; it reports an
        // out-of-range or fractional number as nothing.
        EXPECT_EQ(json::int64IfPresent(o, v), std::nullopt);
    }
}

// What counts is the mathematical value, not the spelling: 1e3 is 1000 and -2.5e1 is -25, but
// 2.5e-1 is 0.25 and is refused. Doubles cannot settle the edges, because near 2^63 they lie 1024
// apart below it and 2048 above: 9223372036854775807 and 9223372036854775808 become the same
// double, yet one is accepted and the other refused. Away from the edges the double's value may be
// taken, so -9.2233720368547748e18 is expected as -9223372036854774784, the nearest double, 16
// away from the written number.
INSTANTIATE_TEST_SUITE_P(
    Table, Integers,
    ::testing::Values(
        IntegerCase {"0", 0}, IntegerCase {"-0", 0}, IntegerCase {"42", 42},
        IntegerCase {"-42", -42}, IntegerCase {"1.0", 1}, IntegerCase {"1e3", 1000},
        IntegerCase {"-2.5e1", -25}, IntegerCase {"2.5e-1", {}},
        // Beyond the 53 bits of a double: kept exactly.
        IntegerCase {"9007199254740993", Q_INT64_C(9007199254740993)},
        IntegerCase {"-9007199254740993", Q_INT64_C(-9007199254740993)},
        IntegerCase {"1700000000123456789", Q_INT64_C(1700000000123456789)},
        IntegerCase {"9223372036854775807", std::numeric_limits<qint64>::max()},
        IntegerCase {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        IntegerCase {"9223372036854775808", {}},
        // Just below the range: the parser rounds these to exactly -2^63.
        IntegerCase {"-9223372036854775809", {}}, IntegerCase {"-9223372036854776000", {}},
        IntegerCase {"-9223372036854776832", {}}, IntegerCase {"-9223372036854776833", {}},
        // At both edges the exact value decides, whatever the notation.
        IntegerCase {"-9223372036854775808.0", std::numeric_limits<qint64>::min()},
        IntegerCase {"-9.223372036854775808e18", std::numeric_limits<qint64>::min()},
        IntegerCase {"-92233720368547758080e-1", std::numeric_limits<qint64>::min()},
        IntegerCase {"-9223372036854775807.0", std::numeric_limits<qint64>::min() + 1},
        IntegerCase {"-9223372036854775807.5", {}}, IntegerCase {"-9223372036854775808.000001", {}},
        IntegerCase {"-9.223372036854775809e18", {}},
        IntegerCase {"9223372036854775807.0", std::numeric_limits<qint64>::max()},
        IntegerCase {"9.223372036854775807e18", std::numeric_limits<qint64>::max()},
        IntegerCase {"9223372036854775806.00", std::numeric_limits<qint64>::max() - 1},
        IntegerCase {"9223372036854775808.0", {}}, IntegerCase {"9223372036854775807.5", {}},
        // Inside the range a whole double is still an integer.
        IntegerCase {"-9.2233720368547748e18", Q_INT64_C(-9223372036854774784)},
        IntegerCase {"18446744073709551615", {}}, IntegerCase {"1e19", {}},
        IntegerCase {"-1e300", {}}, IntegerCase {"0.5", {}}, IntegerCase {"-0.0001", {}},
        IntegerCase {"1e-1", {}}, IntegerCase {"\"7\"", {}}, IntegerCase {"true", {}},
        IntegerCase {"[7]", {}}));

// Guards the handling of edge-sized numbers against side effects: the same digits inside a string
// must come back untouched, and a number too large for 64 bits must still be readable as a double.
TEST(JsonIntegers, TextsAtTheEdgesStayNumbersForDoubleReadersAndTextsStayText)
{
    // In "e" an escaped quote stands right before -1e30. Code that took that quote for the end of
    // the string would see a number there and change the text.
    const QJsonObject o = json::parseObject(
        R"({"s":"-9223372036854775809","d":-9223372036854775809,"e":"a\"-1e30","m":-9223372036854775808,"p":"9.223372036854775807e18"})");
    EXPECT_EQ(json::requireString(o, QStringLiteral("s")), QStringLiteral("-9223372036854775809"));
    EXPECT_EQ(json::requireString(o, QStringLiteral("p")),
              QStringLiteral("9.223372036854775807e18"));
    EXPECT_EQ(json::requireString(o, QStringLiteral("e")), QStringLiteral("a\"-1e30"));
    // The tolerance is two steps of the double grid just beyond 2^63, where neighbours are 2048
    // apart. The integer reader must refuse this same member.
    EXPECT_NEAR(json::requireDouble(o, QStringLiteral("d")), -9223372036854775809.0, 4096.0);
    EXPECT_TRUE(decodingError([&] { json::requireInt64(o, QStringLiteral("d")); }));
    EXPECT_EQ(json::requireInt64(o, QStringLiteral("m")), std::numeric_limits<qint64>::min());
}

TEST(JsonIntegers, SixtyFourBitValuesSurviveAWriteAndARead)
{
    // 2^53 + 1 is the first positive integer a double cannot hold. 2^62 is exact as a double, but
    // its 19 digits, 4611686018427387904, would be lost if it were printed with the 17 digits that
    // suffice for a double.
    const qint64 values[] = {Q_INT64_C(9007199254740993), Q_INT64_C(-9007199254740993),
                             std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
                             Q_INT64_C(1) << 62};
    for (const qint64 value : values) {
        SCOPED_TRACE(value);
        const QByteArray bytes = json::toCompactBytes(QJsonObject {{v, value}});
        // Comparing the bytes as well as the value catches a writer that switches to exponent
        // notation or rounds, even if the reader could undo it.
        EXPECT_EQ(bytes, "{\"v\":" + QByteArray::number(value) + "}");
        EXPECT_EQ(json::requireInt64(json::parseObject(bytes), v), value);
    }
}

// ---- doubles --------------------------------------------------------------------------------

TEST(JsonDoubles, RoundTripExactly)
{
    // Includes the smallest subnormal (5e-324), the smallest normal and the largest finite double,
    // where printing and parsing lose bits most easily. The whole values 3.0 and -2.0 must survive
    // too, even if they are written without a fraction. The literal 9007199254740993.0 is already
    // rounded to 9007199254740992 by the compiler.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             0.1 + 0.2,
                             1e-7,
                             123456789.123456789,
                             1700000000.123456,
                             -794123456.987654321,
                             1e300,
                             -1e-300,
                             5e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             9007199254740993.0,
                             1e20,
                             3.0,
                             -2.0};
    for (const double value : values) {
        // Seventeen significant digits tell any two doubles apart, so the trace names the failing
        // value unambiguously.
        SCOPED_TRACE(QByteArray::number(value, 'g', 17).toStdString());
        const QByteArray bytes = json::toCompactBytes(QJsonObject {{v, value}});
        const double read = json::requireDouble(json::parseObject(bytes), v);
        EXPECT_TRUE(sameBits(read, value)) << bytes.toStdString();

        const QByteArray inArray = json::toCompactBytes(QJsonArray {value});
        EXPECT_TRUE(sameBits(json::parseArray(inArray).at(0).toDouble(), value));
    }
}

// The round trip alone would also accept 17 digits, such as 0.10000000000000001 for 0.1. This pins
// the output to the fewest digits that still read back as the same double.
TEST(JsonDoubles, ShortestFormIsWritten)
{
    EXPECT_EQ(json::toCompactBytes(QJsonObject {{v, 0.1}}), "{\"v\":0.1}");
    EXPECT_EQ(json::toCompactBytes(QJsonArray {0.5, 1.0 / 3.0}), "[0.5,0.3333333333333333]");
}

// ---- optional and lenient readers -----------------------------------------------------------

TEST(JsonOptional, MissingOrNullIsNothingButAWrongTypeIsAnError)
{
    const QJsonObject o = object(R"({"n":null,"s":"x","i":5,"d":1.5,"b":true,"o":{},"a":[]})");
    const QString absent = QStringLiteral("absent");
    const QString null = QStringLiteral("n");

    // An absent key and an explicit null go through the same checks because the optional readers
    // must not distinguish them.
    for (const QString& key : {absent, null}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(json::optionalString(o, key), std::nullopt);
        EXPECT_EQ(json::optionalInt64(o, key), std::nullopt);
        EXPECT_EQ(json::optionalDouble(o, key), std::nullopt);
        EXPECT_EQ(json::optionalBool(o, key), std::nullopt);
        EXPECT_EQ(json::optionalObject(o, key), std::nullopt);
        EXPECT_EQ(json::optionalArray(o, key), std::nullopt);
    }

    EXPECT_EQ(json::optionalString(o, QStringLiteral("s")), QStringLiteral("x"));
    // An empty optional compares unequal to a plain value, so a reader that wrongly returned
    // nothing fails here without being dereferenced.
    EXPECT_EQ(json::optionalInt64(o, QStringLiteral("i")), 5);
    EXPECT_EQ(json::optionalDouble(o, QStringLiteral("d")), 1.5);
    EXPECT_EQ(json::optionalBool(o, QStringLiteral("b")), true);
    // Only presence is tested: the object and array are empty, and empty must not be confused with
    // missing.
    EXPECT_TRUE(json::optionalObject(o, QStringLiteral("o")));
    EXPECT_TRUE(json::optionalArray(o, QStringLiteral("a")));

    // One mismatch for each optional reader. The integer reader gets 1.5, so a fraction counts as
    // a wrong type and not as something to truncate.
    const std::function<void()> wrongTypes[] = {
        [&] { json::optionalString(o, QStringLiteral("i")); },
        [&] { json::optionalInt64(o, QStringLiteral("d")); },
        [&] { json::optionalDouble(o, QStringLiteral("s")); },
        [&] { json::optionalBool(o, QStringLiteral("i")); },
        [&] { json::optionalObject(o, QStringLiteral("a")); },
        [&] { json::optionalArray(o, QStringLiteral("o")); },
    };
    for (const auto& read : wrongTypes) {
        const auto error = decodingError(read);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), JsonDecodingError::DataCorrupted);
    }
}

TEST(JsonLenient, TakesTheRightTypeAndIgnoresTheRest)
{
    // The number 5 is usable as an integer and as a double, while 2.5 is usable only as a double;
    // bools and numbers do not stand in for each other.
    const QJsonObject o = object(R"({"n":null,"s":"x","i":5,"f":2.5,"b":false})");
    EXPECT_EQ(json::stringIfPresent(o, QStringLiteral("s")), QStringLiteral("x"));
    EXPECT_EQ(json::stringIfPresent(o, QStringLiteral("i")), std::nullopt);
    EXPECT_EQ(json::stringIfPresent(o, QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(json::stringIfPresent(o, QStringLiteral("absent")), std::nullopt);
    EXPECT_EQ(json::int64IfPresent(o, QStringLiteral("i")), 5);
    EXPECT_EQ(json::int64IfPresent(o, QStringLiteral("f")), std::nullopt);
    EXPECT_EQ(json::int64IfPresent(o, QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(json::doubleIfPresent(o, QStringLiteral("f")), 2.5);
    EXPECT_EQ(json::doubleIfPresent(o, QStringLiteral("i")), 5.0);
    EXPECT_EQ(json::doubleIfPresent(o, QStringLiteral("b")), std::nullopt);
    // A stored false is a value, so the result must be an optional holding false, not an empty
    // one.
    EXPECT_EQ(json::boolIfPresent(o, QStringLiteral("b")), false);
    EXPECT_EQ(json::boolIfPresent(o, QStringLiteral("i")), std::nullopt);
}

TEST(JsonArrays, ElementReadersNameTheIndex)
{
    // The element types are mixed so that one array provides both the successful reads and the
    // failures below.
    const QJsonArray a = json::parseArray(R"(["x", 7, {"k":1}, 1.5, null])");
    EXPECT_EQ(json::stringAt(a, 0), QStringLiteral("x"));
    EXPECT_EQ(json::int64At(a, 1), 7);
    EXPECT_EQ(json::objectAt(a, 2).value(QStringLiteral("k")).toInt(), 1);

    struct Case
    {
        std::function<void()> read;
        const char* path;
    };
    // Covers wrong types, a fraction (1.5 at index 3), a null element and index 9, past the end of
    // the five elements. Each must throw a decoding error whose path is the index in brackets.
    const Case failures[] = {
        {[&] { json::stringAt(a, 1); }, "[1]"}, {[&] { json::int64At(a, 3); }, "[3]"},
        {[&] { json::int64At(a, 0); }, "[0]"},  {[&] { json::objectAt(a, 4); }, "[4]"},
        {[&] { json::stringAt(a, 9); }, "[9]"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path);
        const auto error = decodingError(c.read);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->path(), QLatin1String(c.path));
    }
}

TEST(JsonNumbersForWriting, OnlyFiniteNumbersAreWritten)
{
    EXPECT_EQ(json::finiteNumber(1.25, QStringLiteral("t")).toDouble(), 1.25);
    // JSON has no notation for NaN or the infinities, so they have to be stopped before writing.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        try {
            json::finiteNumber(bad, QStringLiteral("modifiedAt"));
            // Reached only when nothing was thrown; without it a silently accepted value would let
            // the test pass.
            ADD_FAILURE() << "no error for " << bad;
        } catch (const JsonEncodingError& error) {
            // The name passed as the second argument must come back as the path, so the caller can
            // tell which field held the bad number.
            EXPECT_EQ(error.path(), QStringLiteral("modifiedAt"));
            EXPECT_EQ(error.code(), 4866);
            EXPECT_EQ(error.domain(), QStringLiteral("NSCocoaErrorDomain"));
        }
    }
}

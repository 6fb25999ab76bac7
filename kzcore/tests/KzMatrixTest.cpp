// The matrix and the vector against hand-computed values in Direct3D's conventions: row
// vectors on the left, translation in the fourth row, left-handed rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>

#include "KzMatrix.h"

namespace {

// Checks matrix and vector operations by running them on small inputs and comparing the floats
// with literals worked out by hand or with a product built another way. Expected values go through
// the near-comparison helpers where rounding can occur, and through exact equality where values
// are only copied or the arithmetic is exact in float. Setters are often run on a matrix already
// filled with 1 to 16, so an element they fail to overwrite shows up. Rotations about one axis are
// pinned down first by table and by element, then serve as the reference for the three-angle
// rotations. No state is shared, so the tests can run in any order.
constexpr float kTolerance = 1e-5f;
// Rounded to float, this is not exactly a quarter turn: its cosine is about -4e-8 instead of 0, so
// rotated results need the tolerance.
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

// The tolerance is absolute, so it suits elements of modest size. A NaN in the result fails too,
// as it is near nothing. Binding to an array of exactly 16 floats lets callers pass a braced list,
// where omitted trailing elements count as zero.
void ExpectMatrixNear(const SKzMatrix& actual, const float (&expected)[16])
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i], kTolerance) << "element " << i / 4 << "," << i % 4;
}

void ExpectMatrixNear(const SKzMatrix& actual, const SKzMatrix& expected)
{
    // Passing the bare array selects the overload above; passing the matrix itself would make this
    // one call itself.
    ExpectMatrixNear(actual, expected.m);
}

void ExpectVectorNear(const SKzVector3& actual, const SKzVector3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance);
    EXPECT_NEAR(actual.y, expected.y, kTolerance);
    EXPECT_NEAR(actual.z, expected.z, kTolerance);
}

// Row r, column c holds 4r + c + 1. All sixteen values differ and none is zero, so a swapped,
// dropped or leftover element is visible.
CKzMatrix Sample()
{
    return CKzMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

// --- construction and element access ---

TEST(KzMatrix, DefaultIsTheIdentityAndTheFloatsAreRowMajor)
{
    CKzMatrix identity;
    ExpectMatrixNear(identity, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_TRUE(identity.IsIdentity());

    const CKzMatrix sample = Sample();
    EXPECT_EQ(sample.m[1], 2.0f);  // row 0, column 1
    EXPECT_EQ(sample.m[4], 5.0f);  // row 1, column 0
    EXPECT_EQ(sample.m[14], 15.0f);
}

TEST(KzMatrix, ArraysGoInAndOutUnchanged)
{
    const float values[16] = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13, -14, 15, -16};
    CKzMatrix matrix;
    // Both the object and the returned value are checked below. The comparison is exact because
    // copying must not round.
    const CKzMatrix returned = matrix.SetFromArray(values);
    float out[16] = {};
    matrix.GetArray(out);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(out[i], values[i]);
        EXPECT_EQ(returned.m[i], values[i]);
    }

    CKzMatrix other;
    other.SetArray(values);
    const CKzMatrix copy(other);
    ExpectMatrixNear(copy, values);
    // Zeroing first means SetIdentity has to write the ones on the diagonal itself, not merely
    // clear the rest.
    other.SetZero();
    ExpectMatrixNear(other, {});
    other.SetIdentity();
    EXPECT_TRUE(other.IsIdentity());
}

TEST(KzMatrix, IsIdentityNeedsEveryElementExactly)
{
    CKzMatrix translated;
    // 1e-30 is far below kTolerance but is still a nonzero float, so a check with a tolerance
    // would wrongly accept this matrix.
    translated.TranslateX(1e-30f);
    EXPECT_FALSE(translated.IsIdentity());

    CKzMatrix nan;
    // Element 5 lies on the diagonal. NaN is neither less nor greater than 1, so a test built only
    // from those two comparisons would let it through.
    nan.m[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan.IsIdentity());

    CKzMatrix offDiagonal;
    offDiagonal.m[3] = 1.0f;
    EXPECT_FALSE(offDiagonal.IsIdentity());
}

TEST(KzMatrix, TransposeSwapsRowsAndColumnsAndTwiceRestores)
{
    CKzMatrix matrix = Sample();
    // Element 4r + c trades places with 4c + r: the 2 at index 1 moves to index 4, and the 5 there
    // moves to index 1.
    matrix.Transpose();
    ExpectMatrixNear(matrix, {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16});
    matrix.Transpose();
    ExpectMatrixNear(matrix, Sample());
}

// --- products ---

TEST(KzMatrix, MultiplyIsThisTimesOther)
{
    const CKzMatrix a = Sample();
    // Chosen so that the order of the factors matters. The first element of a times b is 1*2 + 4*1
    // = 6, while b times a would give 2*1 = 2.
    const CKzMatrix b(2, 0, 0, 0, 0, 3, 0, 1, 0, 0, 4, 0, 1, 0, 0, 1);
    // Row i of a times the columns of b, worked by hand.
    ExpectMatrixNear(a.Multiply(b), {6, 6, 12, 6, 18, 18, 28, 14, 30, 30, 44, 22, 42, 42, 60, 30});
    ExpectMatrixNear(CKzMatrix().Multiply(a), a);
    ExpectMatrixNear(a.Multiply(CKzMatrix()), a);
}

TEST(KzMatrix, ScalarProductScalesEveryElement)
{
    // Halving small integers is exact in binary floating point, hence the exact comparison below.
    const CKzMatrix scaled = Sample() * 0.5f;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(scaled.m[i], (i + 1) * 0.5f);
}

TEST(KzMatrix, RowVectorsTakeTheLeftFactorFirst)
{
    // The translation then the quarter turn about Z: the origin goes to (1, 0, 0), then to
    // (0, 1, 0). The other order leaves it at (1, 0, 0).
    CKzMatrix translation, rotation;
    translation.SetTranslation(1, 0, 0);
    rotation.SetRotationZ(kHalfPi);
    const CKzVector3 origin;
    // The origin is a fixed point of the rotation, so it moves off the x axis only if the
    // translation has already been applied.
    ExpectVectorNear(origin.GetTransformed(translation.Multiply(rotation)), {0, 1, 0});
    ExpectVectorNear(origin.GetTransformed(rotation.Multiply(translation)), {1, 0, 0});
}

// --- translation and scaling ---

TEST(KzMatrix, TranslationSitsInTheFourthRow)
{
    CKzMatrix matrix;
    matrix.SetTranslation(1, 2, 3);
    ExpectMatrixNear(matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    ExpectVectorNear(CKzVector3(10, 20, 30).GetTransformed(matrix), {11, 22, 33});

    // These calls add to the translation already present instead of replacing it: x becomes 1 + 1
    // + 10 = 12, y 2 + 1 + 20 = 23 and z 3 + 1 + 30 = 34.
    matrix.Translate(1, 1, 1);
    matrix.TranslateX(10);
    matrix.TranslateY(20);
    matrix.TranslateZ(30);
    EXPECT_EQ(matrix.m[12], 12.0f);
    EXPECT_EQ(matrix.m[13], 23.0f);
    EXPECT_EQ(matrix.m[14], 34.0f);
}

TEST(KzMatrix, SetScalingReplacesTheWholeMatrix)
{
    CKzMatrix matrix = Sample();
    matrix.SetScaling(2, 3, 4);
    ExpectMatrixNear(matrix, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1});
    ExpectVectorNear(CKzVector3(1, 1, 1).GetTransformed(matrix), {2, 3, 4});
}

TEST(KzMatrix, ScaleIsMultiplicationByAScalingMatrixOnTheRight)
{
    CKzMatrix scaling;
    scaling.SetScaling(2, 3, 4);
    CKzMatrix scaled = Sample();
    // Multiplying on the right scales columns, including the translation in the fourth row (13
    // becomes 26), and leaves the fourth column alone. Scaling from the left would multiply rows,
    // turning the first into 2, 4, 6, 8.
    scaled.Scale(2, 3, 4);
    ExpectMatrixNear(scaled, Sample().Multiply(scaling));
    ExpectMatrixNear(scaled, {2, 6, 12, 4, 10, 18, 28, 8, 18, 30, 44, 12, 26, 42, 60, 16});

    CKzMatrix byAxis = Sample();
    // Each call touches a column of its own, so the three together equal the single Scale.
    byAxis.ScaleX(2);
    byAxis.ScaleY(3);
    byAxis.ScaleZ(4);
    ExpectMatrixNear(byAxis, scaled);
}

// --- rotations ---

enum EAxis
{
    keX,
    keY,
    keZ
};

struct SRotationCase
{
    // Becomes part of the test's name, so it must be unique in the table and use only characters
    // that googletest accepts in names.
    const char* name;
    EAxis axis;
    // In radians. The sixth turn, kHalfPi / 1.5, is 60 degrees: it takes (0, 2, 0) to (0, 2 cos
    // 60, 2 sin 60) = (0, 1, 1.7320508).
    float angle;
    SKzVector3 point;
    SKzVector3 expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would show the raw bytes of the case.
void PrintTo(const SRotationCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzMatrixRotation : public testing::TestWithParam<SRotationCase>
{
};

// Any axis other than keX and keY is treated as Z.
CKzMatrix Elementary(EAxis axis, float angle)
{
    CKzMatrix matrix;
    if (axis == keX)
        matrix.SetRotationX(angle);
    else if (axis == keY)
        matrix.SetRotationY(angle);
    else
        matrix.SetRotationZ(angle);
    return matrix;
}

TEST_P(KzMatrixRotation, TurnsTheRowVectorLeftHanded)
{
    const SRotationCase& c = GetParam();
    const CKzMatrix rotation = Elementary(c.axis, c.angle);
    ExpectVectorNear(CKzVector3(c.point).GetTransformed(rotation), c.expected);

    // The same turn on top of the identity, and through the in-place transform.
    CKzMatrix rotated;
    if (c.axis == keX)
        rotated.RotateX(c.angle);
    else if (c.axis == keY)
        rotated.RotateY(c.angle);
    else
        rotated.RotateZ(c.angle);
    CKzVector3 point(c.point);
    // Every new component depends on the old ones, so none may be overwritten early. For (1, 0, 0)
    // turned about Z, storing the new x = 0 first would make y = s * x come out as 0 instead of 1.
    point.Transform(rotated);
    ExpectVectorNear(point, c.expected);
}

// Left-handed: a positive angle turns y towards z about X, z towards x about Y and x
// towards y about Z.
INSTANTIATE_TEST_SUITE_P(Quarter, KzMatrixRotation,
                         testing::Values(SRotationCase{"XTurnsYToZ", keX, kHalfPi, {0, 1, 0}, {0, 0, 1}},
                                         SRotationCase{"XTurnsZToMinusY", keX, kHalfPi, {0, 0, 1}, {0, -1, 0}},
                                         SRotationCase{"XKeepsX", keX, kHalfPi, {1, 0, 0}, {1, 0, 0}},
                                         SRotationCase{"YTurnsZToX", keY, kHalfPi, {0, 0, 1}, {1, 0, 0}},
                                         SRotationCase{"YTurnsXToMinusZ", keY, kHalfPi, {1, 0, 0}, {0, 0, -1}},
                                         SRotationCase{"ZTurnsXToY", keZ, kHalfPi, {1, 0, 0}, {0, 1, 0}},
                                         SRotationCase{"ZTurnsYToMinusX", keZ, kHalfPi, {0, 1, 0}, {-1, 0, 0}},
                                         SRotationCase{"ZNegativeTurnsXToMinusY", keZ, -kHalfPi, {1, 0, 0}, {0, -1, 0}},
                                         SRotationCase{"ZHalfTurn", keZ, 2 * kHalfPi, {1, 2, 3}, {-1, -2, 3}},
                                         SRotationCase{"XSixthTurn", keX, kHalfPi / 1.5f, {0, 2, 0},
                                                       {0, 1.0f, 1.7320508f}}),
                         [](const testing::TestParamInfo<SRotationCase>& info) { return info.param.name; });

TEST(KzMatrix, ElementaryRotationElements)
{
    // At 0.3 the sine and cosine differ and neither is zero, so a swap or wrong sign shows. Row i
    // is where axis i ends up: for Z, the first row (c, s, 0) is x leaning towards y. About Y the
    // minus sits in the first row, because z turns towards x.
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    ExpectMatrixNear(Elementary(keX, 0.3f), {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
    ExpectMatrixNear(Elementary(keY, 0.3f), {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1});
    ExpectMatrixNear(Elementary(keZ, 0.3f), {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

struct SAnglesCase
{
    float x, y, z;
};

// The suite passes no name generator, so its tests are only numbered; the printed angles tell
// which case failed.
void PrintTo(const SAnglesCase& c, std::ostream* os)
{
    *os << "(" << c.x << ", " << c.y << ", " << c.z << ")";
}

class KzMatrixThreeAngles : public testing::TestWithParam<SAnglesCase>
{
};

TEST_P(KzMatrixThreeAngles, IsTheProductXThenYThenZ)
{
    const SAnglesCase& c = GetParam();
    // With row vectors the leftmost factor acts first, so X, Y, Z in reading order is also the
    // order of the turns.
    const CKzMatrix product = Elementary(keX, c.x).Multiply(Elementary(keY, c.y)).Multiply(Elementary(keZ, c.z));
    CKzMatrix rotation;
    rotation.SetRotation(c.x, c.y, c.z);
    ExpectMatrixNear(rotation, product);

    CKzMatrix rotated = Sample();
    // Starting from a matrix other than the identity fixes the side: Rotate must multiply on the
    // right. The elements reach into the twenties, where float rounding is coarser, hence the
    // wider tolerance.
    rotated.Rotate(c.x, c.y, c.z);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(rotated.m[i], Sample().Multiply(product).m[i], 1e-4f) << i;
}

// The first three cases isolate one axis each; the last two mix all three with different signs,
// where a wrong order of factors changes the result.
INSTANTIATE_TEST_SUITE_P(Angles, KzMatrixThreeAngles,
                         testing::Values(SAnglesCase{0.4f, 0, 0}, SAnglesCase{0, -1.1f, 0}, SAnglesCase{0, 0, 2.5f},
                                         SAnglesCase{0.3f, 0.7f, -1.2f}, SAnglesCase{-2.0f, 1.5f, 0.25f}));

TEST(KzMatrix, ThreeAngleRotationTurnsAboutXFirst)
{
    // (0, 1, 0): a quarter turn about X gives (0, 0, 1), then about Y gives (1, 0, 0).
    CKzMatrix rotation;
    // Turning about Y first would leave (0, 1, 0) in place, and the X turn would then end at (0,
    // 0, 1).
    rotation.SetRotation(kHalfPi, kHalfPi, 0);
    ExpectVectorNear(CKzVector3(0, 1, 0).GetTransformed(rotation), {1, 0, 0});

    CKzMatrix onlyX, elementary;
    onlyX.SetRotation(0.9f, 0, 0);
    elementary.SetRotationX(0.9f);
    ExpectMatrixNear(onlyX, elementary);
}

// --- camera ---

TEST(KzMatrix, LookAtAlongZIsATranslation)
{
    CKzMatrix view = Sample();
    view.SetLookAt(SKzViewDescription{48, {0, 0, -5}, {0, 0, 0}, {0, 1, 0}});
    ExpectMatrixNear(view, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1});

    // Neither the up vector (length 7) nor the viewing direction (length 6) is a unit vector, yet
    // the axes must come out with length 1. The fourth row is minus the eye's dot product with
    // each axis: -2, -3, -4.
    view.SetLookAt(SKzViewDescription{48, {2, 3, 4}, {2, 3, 10}, {0, 7, 0}});
    ExpectMatrixNear(view, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, -3, -4, 1});
}

TEST(KzMatrix, LookAtAlongXPutsTheTargetInFront)
{
    // z = (1, 0, 0), x = up x z = (0, 0, -1), y = z x x = (0, 1, 0).
    CKzMatrix view;
    view.SetLookAt(SKzViewDescription{48, {0, 0, 0}, {4, 0, 0}, {0, 1, 0}});
    // The axes form the columns, not the rows: x = (0, 0, -1) is read downwards in the first
    // column. A point is thereby dotted with each axis.
    ExpectMatrixNear(view, {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1});
    ExpectVectorNear(CKzVector3(4, 0, 0).GetTransformed(view), {0, 0, 4});
    ExpectVectorNear(CKzVector3(0, 0, 1).GetTransformed(view), {-1, 0, 0});

    // From (1, 2, 3), the eye goes to the view's origin.
    view.SetLookAt(SKzViewDescription{48, {1, 2, 3}, {5, 2, 3}, {0, 1, 0}});
    ExpectVectorNear(CKzVector3(1, 2, 3).GetTransformed(view), {0, 0, 0});
    ExpectVectorNear(CKzVector3(5, 2, 3).GetTransformed(view), {0, 0, 4});
}

TEST(KzMatrix, PerspectiveMapsNearToZeroAndKeepsDepthInW)
{
    CKzMatrix projection = Sample();
    // The aspect ratio of 2 divides only the x scale, which gives 0.5 beside a y scale of 1.
    projection.SetPerspective(SKzProjectionDescription{24, kHalfPi, 2.0f, 1.0f, 11.0f});
    // h = 1 / tan(pi / 4) = 1; F / (F - n) = 1.1; -n F / (F - n) = -1.1.
    ExpectMatrixNear(projection, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 1, 0, 0, -1.1f, 0});
    // Exact, because these two elements make w equal to the depth in view space, with nothing
    // added.
    EXPECT_EQ(projection.m[15], 0.0f);
    EXPECT_EQ(projection.m[11], 1.0f);
    EXPECT_NEAR(CKzVector3(0, 0, 1).GetTransformed(projection).z, 0.0f, kTolerance);
    // GetTransformed does not divide by w, so the far plane yields 11 * 1.1 - 1.1 = 11. Divided by
    // its w of 11, that is the depth 1.
    EXPECT_NEAR(CKzVector3(0, 0, 11).GetTransformed(projection).z, 11.0f, kTolerance);
}

// --- vector ---

TEST(KzVector3, ConstructionAssignmentAndIndex)
{
    const CKzVector3 zero;
    EXPECT_TRUE(zero == (SKzVector3{0, 0, 0}));
    const SKzVector3 plain{1, 2, 3};
    CKzVector3 v(plain);
    EXPECT_TRUE(v == plain);
    CKzVector3 w;
    w = v;
    EXPECT_TRUE(w == CKzVector3(1, 2, 3));
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 2.0f);
    EXPECT_EQ(w[2], 3.0f);
    // Out-of-range indices do not fail: both 7 and -1 read z.
    EXPECT_EQ(w[7], 3.0f);
    EXPECT_EQ(w[-1], 3.0f);
    // The index operator hands out a reference, so writing through it changes y.
    w[1] = 9;
    EXPECT_EQ(w.y, 9.0f);
}

TEST(KzVector3, ArithmeticIsComponentWise)
{
    const CKzVector3 a(1, 2, 3), b(4, -5, 6);
    ExpectVectorNear(a + b, {5, -3, 9});
    ExpectVectorNear(a - b, {-3, 7, -3});
    ExpectVectorNear(a * b, {4, -10, 18});
    ExpectVectorNear(b / a, {4, -2.5f, 2});
    ExpectVectorNear(a * 2.0f, {2, 4, 6});
    ExpectVectorNear(b / 2.0f, {2, -2.5f, 3});

    CKzVector3 v = a;
    v += b;
    v -= a;
    // Exact equality holds because every intermediate value is a small integer.
    EXPECT_TRUE(v == b);
    v *= a;
    v /= a;
    EXPECT_TRUE(v == b);
    v *= 3.0f;
    v /= 3.0f;
    // The tolerance leaves room for a division carried out as multiplication by a rounded 1/3.
    ExpectVectorNear(v, b);
}

struct SCompareCase
{
    SKzVector3 a, b;
    // The flags are separate because one does not follow from another: (1, 2, 3) against (2, 3, 3)
    // is less-or-equal while being neither less nor equal.
    bool less, lessEqual, greater, greaterEqual, equal;
};

void PrintTo(const SCompareCase& c, std::ostream* os)
{
    *os << "(" << c.a.x << "," << c.a.y << "," << c.a.z << ") vs (" << c.b.x << "," << c.b.y << "," << c.b.z << ")";
}

class KzVector3Compare : public testing::TestWithParam<SCompareCase>
{
};

// This is only a partial order. For (1, 5, 1) against (2, 2, 2) all five operators are false, so
// !(a < b) does not mean a >= b, and operator< does not suit sorting or ordered containers.
TEST_P(KzVector3Compare, HoldsOnlyForAllThreeComponents)
{
    const SCompareCase& c = GetParam();
    const CKzVector3 a(c.a);
    EXPECT_EQ(a < c.b, c.less);
    EXPECT_EQ(a <= c.b, c.lessEqual);
    EXPECT_EQ(a > c.b, c.greater);
    EXPECT_EQ(a >= c.b, c.greaterEqual);
    EXPECT_EQ(a == c.b, c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, KzVector3Compare,
                         testing::Values(SCompareCase{{1, 2, 3}, {2, 3, 3}, false, true, false, false, false},
                                         SCompareCase{{1, 2, 3}, {2, 3, 4}, true, true, false, false, false},
                                         SCompareCase{{3, 3, 3}, {1, 2, 3}, false, false, false, true, false},
                                         SCompareCase{{3, 3, 4}, {1, 2, 3}, false, false, true, true, false},
                                         SCompareCase{{1, 5, 1}, {2, 2, 2}, false, false, false, false, false},
                                         SCompareCase{{1, 2, 3}, {1, 2, 3}, false, true, false, true, true}));

TEST(KzVector3, LengthsAndNormalize)
{
    CKzVector3 v(3, 0, 4);
    EXPECT_EQ(v.LengthSquared(), 25.0f);
    EXPECT_EQ(v.Length(), 5.0f);
    v.Normalize();
    ExpectVectorNear(v, {0.6f, 0, 0.8f});
    EXPECT_NEAR(v.Length(), 1.0f, kTolerance);

    CKzVector3 zero;
    // A zero vector has no direction and must stay as it is. Dividing by its length would give
    // NaN, which the equality below would reject.
    zero.Normalize();
    EXPECT_TRUE(zero == (SKzVector3{0, 0, 0}));
}

TEST(KzVector3, ComponentsDotAndCross)
{
    const CKzVector3 v(4, -7, 2);
    // Components are compared with their sign, not by magnitude: by magnitude the smallest would
    // be 2 and the largest -7.
    EXPECT_EQ(v.SmallestComponent(), -7.0f);
    EXPECT_EQ(v.LargestComponent(), 4.0f);
    EXPECT_EQ(v.Dot(SKzVector3{1, 2, 3}), 4.0f - 14.0f + 6.0f);

    ExpectVectorNear(CKzVector3(1, 0, 0).Cross(SKzVector3{0, 1, 0}), {0, 0, 1});
    // Swapping the operands reverses the sign, which fixes the order as this vector times the
    // argument.
    ExpectVectorNear(CKzVector3(0, 1, 0).Cross(SKzVector3{1, 0, 0}), {0, 0, -1});
    ExpectVectorNear(CKzVector3(1, 2, 3).Cross(SKzVector3{4, 5, 6}), {-3, 6, -3});

    // SetCross may take this vector as one of its operands.
    CKzVector3 c(1, 2, 3);
    // The result must be complete before anything is stored. Writing x = -3 first would make y =
    // 3*4 - (-3)*6 = 30 instead of 6.
    c.SetCross(c, SKzVector3{4, 5, 6});
    ExpectVectorNear(c, {-3, 6, -3});
}

TEST(KzVector3, TransformIgnoresTheFourthColumn)
{
    // A fourth column that would change w (and so a divided result) changes nothing here.
    const CKzMatrix matrix(1, 0, 0, 7, 0, 2, 0, 7, 0, 0, 3, 7, 10, 20, 30, 7);
    // The fourth row is added, so the vector is treated as a point: 1 + 10, 2 + 20, 3 + 30. Its w
    // would be 7 * 4 = 28, and dividing by that would spoil all three.
    ExpectVectorNear(CKzVector3(1, 1, 1).GetTransformed(matrix), {11, 22, 33});
    CKzVector3 v(1, 1, 1);
    v.Transform(matrix);
    ExpectVectorNear(v, {11, 22, 33});
}

}  // namespace

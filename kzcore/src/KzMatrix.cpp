// The 4x4 matrix and the three-component vector in Direct3D 9's conventions.
#include "KzMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Stored row by row: element (r, c) lies at index 4 * r + c, so the translation occupies indexes
// 12 to 14.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline float& Element(SKzMatrix& matrix, int row, int column)
{
    return matrix.m[4 * row + column];
}

inline float Element(const SKzMatrix& matrix, int row, int column)
{
    return matrix.m[4 * row + column];
}

CKzMatrix ElementaryX(float angle)
{
    CKzMatrix r;
    r.SetRotationX(angle);
    return r;
}

CKzMatrix ElementaryY(float angle)
{
    CKzMatrix r;
    r.SetRotationY(angle);
    return r;
}

CKzMatrix ElementaryZ(float angle)
{
    CKzMatrix r;
    r.SetRotationZ(angle);
    return r;
}

CKzVector3 Difference(const SKzVector3& a, const SKzVector3& b)
{
    return CKzVector3(a.x - b.x, a.y - b.y, a.z - b.z);
}

}  // namespace

// --- CKzMatrix ---

CKzMatrix::CKzMatrix()
{
    SetIdentity();
}

CKzMatrix::CKzMatrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                     float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
{
    const float values[16] = {m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33};
    SetArray(values);
}

CKzMatrix::CKzMatrix(const CKzMatrix& other) : SKzMatrix(other)
{
}

CKzMatrix& CKzMatrix::operator=(const CKzMatrix& other)
{
    std::memcpy(m, other.m, sizeof(m));
    return *this;
}

CKzMatrix::~CKzMatrix() = default;

void CKzMatrix::SetIdentity()
{
    std::memcpy(m, kIdentity, sizeof(m));
}

void CKzMatrix::SetZero()
{
    std::fill(std::begin(m), std::end(m), 0.0f);
}

void CKzMatrix::SetArray(const float (&values)[16])
{
    std::memcpy(m, values, sizeof(m));
}

CKzMatrix CKzMatrix::SetFromArray(const float (&values)[16])
{
    SetArray(values);
    return *this;
}

void CKzMatrix::GetArray(float (&values)[16]) const
{
    std::memcpy(values, m, sizeof(m));
}

bool CKzMatrix::IsIdentity() const
{
    // Element by element with ==, so that a NaN compares unequal.
    for (int i = 0; i < 16; ++i)
        if (!(m[i] == kIdentity[i]))
            return false;
    return true;
}

void CKzMatrix::Transpose()
{
    // Visits only the elements above the diagonal; going over all sixteen would swap each pair
    // twice and restore the matrix.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(Element(*this, r, c), Element(*this, c, r));
}

// Forms this * other. Vectors are rows multiplied from the left, so this matrix takes effect first
// and other second. The sums go into a separate result, so other may be this same matrix.
CKzMatrix CKzMatrix::Multiply(const SKzMatrix& other) const
{
    CKzMatrix result;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += Element(*this, i, k) * Element(other, k, j);
            Element(result, i, j) = sum;
        }
    return result;
}

CKzMatrix CKzMatrix::operator*(float scalar) const
{
    CKzMatrix result(*this);
    for (float& value : result.m)
        value *= scalar;
    return result;
}

void CKzMatrix::SetTranslation(float x, float y, float z)
{
    SetIdentity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
}

// Equals multiplying by a translation matrix on the right as long as the last column is 0, 0, 0,
// 1. The shift comes after the transform already held and is not rotated or scaled by it.
void CKzMatrix::Translate(float x, float y, float z)
{
    m[12] += x;
    m[13] += y;
    m[14] += z;
}

void CKzMatrix::TranslateX(float x)
{
    m[12] += x;
}

void CKzMatrix::TranslateY(float y)
{
    m[13] += y;
}

void CKzMatrix::TranslateZ(float z)
{
    m[14] += z;
}

void CKzMatrix::SetScaling(float sx, float sy, float sz)
{
    SetZero();
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    m[15] = 1.0f;
}

// Multiplies columns, the same as a scaling matrix on the right, so the translation row is scaled
// too: after SetTranslation(1, 2, 3), Scale(2, 2, 2) leaves the translation at 2, 4, 6.
void CKzMatrix::Scale(float sx, float sy, float sz)
{
    ScaleX(sx);
    ScaleY(sy);
    ScaleZ(sz);
}

void CKzMatrix::ScaleX(float sx)
{
    for (int r = 0; r < 4; ++r)
        Element(*this, r, 0) *= sx;
}

void CKzMatrix::ScaleY(float sy)
{
    for (int r = 0; r < 4; ++r)
        Element(*this, r, 1) *= sy;
}

void CKzMatrix::ScaleZ(float sz)
{
    for (int r = 0; r < 4; ++r)
        Element(*this, r, 2) *= sz;
}

// Angles are in radians. A positive angle turns y towards z: at a quarter turn (0, 1, 0) becomes
// (0, 0, 1), up to rounding.
void CKzMatrix::SetRotationX(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    SetIdentity();
    Element(*this, 1, 1) = c;
    Element(*this, 1, 2) = s;
    Element(*this, 2, 1) = -s;
    Element(*this, 2, 2) = c;
}

// The sine signs are mirrored against the X and Z forms, because a positive angle here turns z
// towards x: at a quarter turn (0, 0, 1) becomes (1, 0, 0), up to rounding.
void CKzMatrix::SetRotationY(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    SetIdentity();
    Element(*this, 0, 0) = c;
    Element(*this, 0, 2) = -s;
    Element(*this, 2, 0) = s;
    Element(*this, 2, 2) = c;
}

void CKzMatrix::SetRotationZ(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    SetIdentity();
    Element(*this, 0, 0) = c;
    Element(*this, 0, 1) = s;
    Element(*this, 1, 0) = -s;
    Element(*this, 1, 1) = c;
}

// The product of the X, Y and Z rotations written out, applied to a vector in that order. With x
// and y zero it reduces to SetRotationZ.
void CKzMatrix::SetRotation(float x, float y, float z)
{
    // Single-precision sines and cosines; products and sums in double, rounded when stored.
    const double cx = std::cos(x), sx = std::sin(x);
    const double cy = std::cos(y), sy = std::sin(y);
    const double cz = std::cos(z), sz = std::sin(z);
    const float values[16] = {
        static_cast<float>(cz * cy),
        static_cast<float>(sz * cy),
        static_cast<float>(-sy),
        0.0f,
        static_cast<float>(sy * sx * cz - sz * cx),
        static_cast<float>(sy * sx * sz + cz * cx),
        static_cast<float>(sx * cy),
        0.0f,
        static_cast<float>(sy * cx * cz + sz * sx),
        static_cast<float>(sy * cx * sz - sx * cz),
        static_cast<float>(cy * cx),
        0.0f,
        0.0f,
        0.0f,
        0.0f,
        1.0f,
    };
    SetArray(values);
}

// Multiplies on the right, so the turn comes after the transform already held and also swings its
// translation about the origin.
void CKzMatrix::RotateX(float angle)
{
    *this = Multiply(ElementaryX(angle));
}

void CKzMatrix::RotateY(float angle)
{
    *this = Multiply(ElementaryY(angle));
}

void CKzMatrix::RotateZ(float angle)
{
    *this = Multiply(ElementaryZ(angle));
}

// One multiplication by the combined matrix, equal up to rounding to RotateX, RotateY and RotateZ
// in turn.
void CKzMatrix::Rotate(float x, float y, float z)
{
    CKzMatrix rotation;
    rotation.SetRotation(x, y, z);
    *this = Multiply(rotation);
}

// Builds a left-handed view matrix: the viewer's axes form the columns, and the last row moves the
// eye to the origin. With the eye at (0, 0, -5), lookAt at the origin and up (0, 1, 0), the origin
// lands at z = 5.
void CKzMatrix::SetLookAt(const SKzViewDescription& view)
{
    CKzVector3 zAxis = Difference(view.lookAt, view.eye);
    zAxis.Normalize();
    CKzVector3 xAxis;
    // The view's up vector needs neither unit length nor a right angle to zAxis, since the cross
    // product drops the part along zAxis and Normalize sets the length. It must not be parallel to
    // zAxis.
    xAxis.SetCross(view.up, zAxis);
    xAxis.Normalize();
    CKzVector3 yAxis;
    // Both inputs are perpendicular unit vectors, so their cross product already has length 1.
    yAxis.SetCross(zAxis, xAxis);

    const float values[16] = {
        xAxis.x, yAxis.x, zAxis.x, 0.0f,
        xAxis.y, yAxis.y, zAxis.y, 0.0f,
        xAxis.z, yAxis.z, zAxis.z, 0.0f,
        -xAxis.Dot(view.eye), -yAxis.Dot(view.eye), -zAxis.Dot(view.eye), 1.0f,
    };
    SetArray(values);
}

// Left-handed projection: after the divide by w, which element (2, 3) sets to the view z, depth
// runs from 0 at the near plane to 1 at the far plane. With planes 1 and 101 the depth elements
// are 1.01 and -1.01, so z = 1 gives 0 and z = 101 gives 101 / 101 = 1. The planes must differ;
// the field of view is vertical, in radians.
void CKzMatrix::SetPerspective(const SKzProjectionDescription& projection)
{
    const float h = 1.0f / std::tan(projection.fFieldOfView / 2.0f);
    const float depth = projection.fFarPlane - projection.fNearPlane;
    SetZero();
    Element(*this, 0, 0) = h / projection.fAspectRatio;
    Element(*this, 1, 1) = h;
    Element(*this, 2, 2) = projection.fFarPlane / depth;
    Element(*this, 2, 3) = 1.0f;
    Element(*this, 3, 2) = -projection.fNearPlane * projection.fFarPlane / depth;
}

// --- CKzVector3 ---

CKzVector3::CKzVector3() : SKzVector3{0.0f, 0.0f, 0.0f}
{
}

CKzVector3::CKzVector3(float x, float y, float z) : SKzVector3{x, y, z}
{
}

CKzVector3::CKzVector3(const SKzVector3& other) : SKzVector3(other)
{
}

CKzVector3::CKzVector3(const CKzVector3& other) : SKzVector3(other)
{
}

CKzVector3& CKzVector3::operator=(const CKzVector3& other)
{
    x = other.x;
    y = other.y;
    z = other.z;
    return *this;
}

CKzVector3::~CKzVector3() = default;

// An index other than 0 or 1 selects z; there is no range check.
float& CKzVector3::operator[](int index)
{
    return index == 0 ? x : index == 1 ? y : z;
}

float CKzVector3::operator[](int index) const
{
    return index == 0 ? x : index == 1 ? y : z;
}

CKzVector3& CKzVector3::operator+=(const SKzVector3& other)
{
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

CKzVector3& CKzVector3::operator-=(const SKzVector3& other)
{
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

CKzVector3& CKzVector3::operator*=(const SKzVector3& other)
{
    x *= other.x;
    y *= other.y;
    z *= other.z;
    return *this;
}

CKzVector3& CKzVector3::operator/=(const SKzVector3& other)
{
    x /= other.x;
    y /= other.y;
    z /= other.z;
    return *this;
}

CKzVector3& CKzVector3::operator*=(float scalar)
{
    x *= scalar;
    y *= scalar;
    z *= scalar;
    return *this;
}

CKzVector3& CKzVector3::operator/=(float scalar)
{
    x /= scalar;
    y /= scalar;
    z /= scalar;
    return *this;
}

// Applies the compound operator to a copy and returns that by value, as the other binary operators
// below do.
CKzVector3 CKzVector3::operator+(const SKzVector3& other) const
{
    return CKzVector3(*this) += other;
}

CKzVector3 CKzVector3::operator-(const SKzVector3& other) const
{
    return CKzVector3(*this) -= other;
}

CKzVector3 CKzVector3::operator*(const SKzVector3& other) const
{
    return CKzVector3(*this) *= other;
}

CKzVector3 CKzVector3::operator/(const SKzVector3& other) const
{
    return CKzVector3(*this) /= other;
}

CKzVector3 CKzVector3::operator*(float scalar) const
{
    return CKzVector3(*this) *= scalar;
}

CKzVector3 CKzVector3::operator/(float scalar) const
{
    return CKzVector3(*this) /= scalar;
}

// Must hold in all three components, so the comparisons give no total order: for (1, 5, 1) and (2,
// 3, 2), each of <, <=, > and >= is false.
bool CKzVector3::operator<(const SKzVector3& other) const
{
    return x < other.x && y < other.y && z < other.z;
}

bool CKzVector3::operator<=(const SKzVector3& other) const
{
    return x <= other.x && y <= other.y && z <= other.z;
}

bool CKzVector3::operator>(const SKzVector3& other) const
{
    return x > other.x && y > other.y && z > other.z;
}

bool CKzVector3::operator>=(const SKzVector3& other) const
{
    return x >= other.x && y >= other.y && z >= other.z;
}

bool CKzVector3::operator==(const SKzVector3& other) const
{
    return x == other.x && y == other.y && z == other.z;
}

float CKzVector3::LengthSquared() const
{
    return x * x + y * y + z * z;
}

float CKzVector3::Length() const
{
    return std::sqrt(LengthSquared());
}

void CKzVector3::Normalize()
{
    const float length = Length();
    // A zero vector has no direction; it stays as it is, which avoids dividing by zero.
    if (length == 0.0f)
        return;
    x /= length;
    y /= length;
    z /= length;
}

float CKzVector3::SmallestComponent() const
{
    return std::min({x, y, z});
}

float CKzVector3::LargestComponent() const
{
    return std::max({x, y, z});
}

float CKzVector3::Dot(const SKzVector3& other) const
{
    return x * other.x + y * other.y + z * other.z;
}

void CKzVector3::SetCross(const SKzVector3& a, const SKzVector3& b)
{
    const float cx = a.y * b.z - a.z * b.y;
    const float cy = a.z * b.x - a.x * b.z;
    const float cz = a.x * b.y - a.y * b.x;
    // Stored only now, so that a or b may be this vector.
    x = cx;
    y = cy;
    z = cz;
}

SKzVector3 CKzVector3::Cross(const SKzVector3& other) const
{
    CKzVector3 result;
    result.SetCross(*this, other);
    return SKzVector3{result.x, result.y, result.z};
}

void CKzVector3::Transform(const SKzMatrix& matrix)
{
    *this = GetTransformed(matrix);
}

// Treats the vector as the row (x, y, z, 1), so the translation is added. The last column is not
// used and there is no divide by w, so a matrix from SetPerspective does not give projected
// coordinates here.
CKzVector3 CKzVector3::GetTransformed(const SKzMatrix& matrix) const
{
    const float* e = matrix.m;
    return CKzVector3(x * e[0] + y * e[4] + z * e[8] + e[12], x * e[1] + y * e[5] + z * e[9] + e[13],
                      x * e[2] + y * e[6] + z * e[10] + e[14]);
}

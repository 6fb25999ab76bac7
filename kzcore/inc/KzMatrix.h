// The small single-precision geometry of the 3D device and the GPU effects: a 4x4 matrix
// and a three-component vector in Direct3D 9's conventions (row vectors multiplied on the
// left, translation in the fourth row, left-handed rotations, angles in radians).
//
// Elements are row-major: element (row r, column c) is at index 4r + c. Nothing guards a
// division by zero except CKzVector3::Normalize.
#pragma once

#include <cstddef>

#include <kzwin/types.h>

struct SKzMatrix
{
    float m[16];
};

static_assert(sizeof(SKzMatrix) == 64);

struct SKzVector3
{
    float x;
    float y;
    float z;
};

static_assert(sizeof(SKzVector3) == 12);

// The camera of SetLookAt.
struct SKzViewDescription
{
    ULONGLONG ullSize;  // 48, set by the caller, not read
    SKzVector3 eye;
    SKzVector3 lookAt;
    SKzVector3 up;
};

static_assert(sizeof(SKzViewDescription) == 48);
static_assert(offsetof(SKzViewDescription, eye) == 8 && offsetof(SKzViewDescription, lookAt) == 20);
static_assert(offsetof(SKzViewDescription, up) == 32);

// The projection of SetPerspective.
struct SKzProjectionDescription
{
    ULONGLONG ullSize;  // 24, set by the caller, not read
    float fFieldOfView;  // vertical, radians
    float fAspectRatio;  // width over height
    float fNearPlane;
    float fFarPlane;
};

static_assert(sizeof(SKzProjectionDescription) == 24);
static_assert(offsetof(SKzProjectionDescription, fFieldOfView) == 8);
static_assert(offsetof(SKzProjectionDescription, fFarPlane) == 20);

class CKzMatrix : public SKzMatrix
{
public:
    // Identity.
    CKzMatrix();
    // The floats in row-major order.
    CKzMatrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
              float m21, float m22, float m23, float m30, float m31, float m32, float m33);
    CKzMatrix(const CKzMatrix& other);
    CKzMatrix& operator=(const CKzMatrix& other);
    virtual ~CKzMatrix();

    void SetIdentity();
    void SetZero();
    void SetArray(const float (&values)[16]);
    CKzMatrix SetFromArray(const float (&values)[16]);
    void GetArray(float (&values)[16]) const;

    // Exact comparison with the identity; a NaN element gives false.
    bool IsIdentity() const;
    void Transpose();

    // This times other.
    CKzMatrix Multiply(const SKzMatrix& other) const;
    // Every element times the scalar.
    CKzMatrix operator*(float scalar) const;

    void SetTranslation(float x, float y, float z);
    void Translate(float x, float y, float z);
    void TranslateX(float x);
    void TranslateY(float y);
    void TranslateZ(float z);

    void SetScaling(float sx, float sy, float sz);
    // Multiplies columns 0 to 2 (all four rows): this times a scaling matrix.
    void Scale(float sx, float sy, float sz);
    void ScaleX(float sx);
    void ScaleY(float sy);
    void ScaleZ(float sz);

    void SetRotationX(float angle);
    void SetRotationY(float angle);
    void SetRotationZ(float angle);
    // X(x) times Y(y) times Z(z): a row vector turns about X first, then Y, then Z.
    void SetRotation(float x, float y, float z);
    // This times the rotation.
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void Rotate(float x, float y, float z);

    // The left-handed view matrix of a camera.
    void SetLookAt(const SKzViewDescription& view);
    // The left-handed perspective projection; element (3,3) is 0.
    void SetPerspective(const SKzProjectionDescription& projection);
};

class CKzVector3 : public SKzVector3
{
public:
    CKzVector3();
    CKzVector3(float x, float y, float z);
    CKzVector3(const SKzVector3& other);
    CKzVector3(const CKzVector3& other);
    CKzVector3& operator=(const CKzVector3& other);
    virtual ~CKzVector3();

    // 0 gives x, 1 gives y, any other index z.
    float& operator[](int index);
    float operator[](int index) const;

    CKzVector3& operator+=(const SKzVector3& other);
    CKzVector3& operator-=(const SKzVector3& other);
    CKzVector3& operator*=(const SKzVector3& other);
    CKzVector3& operator/=(const SKzVector3& other);
    CKzVector3& operator*=(float scalar);
    CKzVector3& operator/=(float scalar);

    CKzVector3 operator+(const SKzVector3& other) const;
    CKzVector3 operator-(const SKzVector3& other) const;
    CKzVector3 operator*(const SKzVector3& other) const;
    CKzVector3 operator/(const SKzVector3& other) const;
    CKzVector3 operator*(float scalar) const;
    CKzVector3 operator/(float scalar) const;

    // True only when the comparison holds for all three components.
    bool operator<(const SKzVector3& other) const;
    bool operator<=(const SKzVector3& other) const;
    bool operator>(const SKzVector3& other) const;
    bool operator>=(const SKzVector3& other) const;
    // Exact equality of the three components.
    bool operator==(const SKzVector3& other) const;

    float LengthSquared() const;
    float Length() const;
    // Leaves a vector of length exactly 0 unchanged.
    void Normalize();
    float SmallestComponent() const;
    float LargestComponent() const;

    float Dot(const SKzVector3& other) const;
    // This vector becomes a x b.
    void SetCross(const SKzVector3& a, const SKzVector3& b);
    // This x other.
    SKzVector3 Cross(const SKzVector3& other) const;

    // The point times the matrix (fourth column unused, no division by w).
    void Transform(const SKzMatrix& matrix);
    CKzVector3 GetTransformed(const SKzMatrix& matrix) const;
};

#pragma once
// How the square constructors of ZMatrix and ZMatrix33 fill a new matrix.

enum ZMatrixInit : int {
    ZMatrixIdentity = 0,
    ZMatrixZero = 1,
    // Any other value leaves the elements to the caller (they come zeroed).
    ZMatrixUnset = 2,
};

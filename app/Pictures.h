#pragma once

#include <QIcon>

// The program's own pictures, drawn from the SVGs in pictures/ at their exact sizes.
QIcon ProgramIconPicture();  // 32 x 32 and 16 x 16
QIcon OpenFolderPicture();   // 20 x 20, with a disabled image
QIcon ExitDoorPicture();     // 20 x 20, with a disabled image
QIcon ClosePicture();        // 16 x 16, with a disabled image

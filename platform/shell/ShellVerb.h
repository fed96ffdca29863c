#pragma once
// The folder context-menu verb (to be written).

/*
 * Defines the marker the engine's headers put on classes and functions that other programs link
 * against.
 */
#ifndef BIM_EXPORT_H
#define BIM_EXPORT_H

/* With hidden default visibility, only symbols carrying this attribute stay exported from the
   shared library. */
#define BIM_EXPORT __attribute__((visibility("default")))

#endif

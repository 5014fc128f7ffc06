// The one file that holds the web page, its program and a picture (NAME.html, which opens
// offline in a browser), made from the page's template as the page's "Save" makes it.
//
// The template (page-template.html, from the web build) is installed with the page's files
// in share/ziduriz/web beside the program: PageTemplatePath finds it relative to the
// program's own place, wherever the installation was moved. FillPageTemplate puts the name
// and the picture where the template has {{ZIDURIZ_NAME}} (escaped for HTML) and
// {{ZIDURIZ_PICTURE}}. PictureText is the picture as the page carries it (in the file and in
// a link after '#'): BASENAME.dat and BASENAME.pal's 64,768 bytes, compressed with raw
// deflate, in base64url. Nothing here fails but memory (std::bad_alloc).
#ifndef ZIDURIZ_PICTURE_PAGE_FILE_H
#define ZIDURIZ_PICTURE_PAGE_FILE_H

#include <string>

#include "picture/picture.h"

// Empty when the program's own place cannot be known (no /proc).
std::string PageTemplatePath();

std::string PictureText(const Picture& picture);

std::string FillPageTemplate(const std::string& page_template, const std::string& name,
                             const std::string& picture_text);

#endif  // ZIDURIZ_PICTURE_PAGE_FILE_H

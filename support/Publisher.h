/* The publisher's addresses: settings of the build, kept in this one place.
   Plain C preprocessor so that the resource compiler can include it too. */
#ifndef KESTU_PUBLISHER_H
#define KESTU_PUBLISHER_H

#define KESTU_PUBLISHER_NAME "木舟软件坊"
#define KESTU_PUBLISHER_WEB "muzhou.example"   /* shown in texts and pictures; short enough for the support line to end before Back */
#define KESTU_HOME_PAGE "http://www.muzhou.example/"                   /* URLInfoAbout, URLUpdateInfo */
#define KESTU_FORUM "http://bbs.muzhou.example/"                       /* HelpLink */
#define KESTU_CONTACT "support@muzhou.example"                         /* Contact */
#define KESTU_DOWNLOAD_PAGE "http://www.muzhou.example/download/"      /* opened when the system is refused */
#define KESTU_PRODUCT_SITE "http://www.muzhou.example/kestu/win7/"     /* opened from the finish page */
#define KESTU_COPYRIGHT "Copyright (C) 2009-2010 木舟软件坊. All rights reserved."

#endif

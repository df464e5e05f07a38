#pragma once
// The subscription products of the current business with their form,
// duplicate and delete, and the page of their categories.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleSubscriptionProductsList(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionProductNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionProductCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionProductEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionProductUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionProductDuplicate(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionProductDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionCategoriesList(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionCategorySave(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionCategoryDelete(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

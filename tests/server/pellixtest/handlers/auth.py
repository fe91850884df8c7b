"""Discovery, sign-in and the own user."""
from ..answer import error, success, unauthorized
from ..registry import route


@route("GET", r"/api/v1/server_settings")
def server_settings(req):
    s = req.state
    return success(
        authentication_methods={"password": s.password_auth, "dev": False, "email": s.password_auth,
                                "ldap": False, "remoteuser": False, "github": False, "azuread": False,
                                "google": False, "saml": False},
        zulip_feature_level=s.feature_level,
        zulip_version=s.version,
        zulip_merge_base=s.version,
        push_notifications_enabled=False,
        is_incompatible=False,
        email_auth_enabled=s.email_auth,
        require_email_format_usernames=True,
        realm_uri=s.origin,
        realm_url=s.origin,
        realm_name="Pellix Test",
        realm_icon=f"{s.origin}/static/images/logo/icon.png",
        realm_description="<p>Test organisation.</p>",
        realm_web_public_access_enabled=False,
        external_authentication_methods=[],
    )


@route("POST", r"/api/v1/fetch_api_key")
def fetch_api_key(req):
    form = req.form()
    user = req.state.user_by_email(form.get("username"))
    if not req.state.password_auth:
        return error(400, "Password auth is disabled in this organization.", "PASSWORD_AUTH_DISABLED")
    if user is None or form.get("password") != user.password:
        return error(401, "Your username or password is incorrect", "AUTHENTICATION_FAILED")
    return success(api_key=user.api_key, email=user.email, user_id=user.user_id)


@route("GET", r"/api/v1/users/me")
def users_me(req):
    user = req.user()
    if user is None:
        return unauthorized()
    return success(
        avatar_url=f"/user_avatars/{req.state.realm_id}/{user.user_id}.png?version=1",
        avatar_version=1, email=user.email, delivery_email=user.email, full_name=user.full_name,
        is_admin=False, is_owner=False, role=400, is_guest=False, is_bot=False, is_active=True,
        timezone="Europe/Moscow", date_joined="2025-03-01T09:00:00+00:00", max_message_id=0,
        user_id=user.user_id, is_imported_stub=False, profile_data={},
    )
